// Voxmark Updater - the application object.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/AppLookAndFeel.h"
#include "app/FrontRequest.h"
#include "app/InstanceLock.h"
#include "app/MainWindow.h"
#include "app/PanelStateLog.h"
#include "app/SupportLog.h"

#include <memory>

// The window. The command line is handled before this object exists (see
// Main.cpp); of the options only --log reaches the window.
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
    // Follows the window's title after a space: nothing in the product.
    virtual juce::String getTitleSuffix() const { return {}; }
    // The support log's file (--log), or nothing: the product's command line.
    virtual juce::String getLogFile() const;

private:
    // True, with the exit code set and the reason on stderr, when an upload
    // from the command line holds the lock.
    bool refuseBesideAnotherInstance();
   #if JUCE_LINUX
    // Beside a running window: asks it to come to the front; when it does
    // not answer, says that one is running (stderr and a message box, exit
    // code exitAnotherInstance).
    void bringRunningWindowToFront();
   #endif
    void cannotStart (const juce::String& reason);
    // The message in a box; quits once it is closed (at once without a display).
    void showWhyAndQuit (const juce::String& message);

    bool initialised = false;
   #if JUCE_LINUX
    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<FrontRequestListener> frontRequests;   // goes before the lock
   #endif
    AppLookAndFeel lookAndFeel;
    std::unique_ptr<SupportLog> supportLog;         // outlives the link that writes to it
    std::unique_ptr<MidiPortSystem> portSystem;     // outlives the window
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<PanelStateLog> panelStateLog;   // reads the window's panel

    JUCE_DECLARE_NON_COPYABLE (Application)
};
