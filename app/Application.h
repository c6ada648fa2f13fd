// Voxmark Updater - the application object.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/AppLookAndFeel.h"
#include "app/MainWindow.h"

#include <memory>

class Application : public juce::JUCEApplication
{
public:
    Application();
    ~Application() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

protected:
    // The product's window works on JUCE's MIDI; the demo's on a simulation.
    virtual std::unique_ptr<MainWindow> createMainWindow();

private:
    AppLookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE (Application)
};
