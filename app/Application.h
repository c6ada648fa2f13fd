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
    // The MIDI system the window works on: JUCE's in the product, a
    // simulation in the demo.
    virtual std::unique_ptr<MidiPortSystem> createPortSystem();

private:
    AppLookAndFeel lookAndFeel;
    std::unique_ptr<MidiPortSystem> portSystem;   // outlives the window
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE (Application)
};
