// A minimal JUCE window program, the yardstick for the application's start-up
// time and memory: one empty 500 x 230 document window, nothing else.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <juce_gui_basics/juce_gui_basics.h>

class MinimalWindowApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "Minimal JUCE Window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<Window>();
        window->centreWithSize (500, 230);
        window->setVisible (true);
    }

    void shutdown() override { window.reset(); }

private:
    struct Window final : public juce::DocumentWindow
    {
        Window() : juce::DocumentWindow ("Minimal JUCE Window", juce::Colours::lightgrey,
                                         juce::DocumentWindow::closeButton, true) {}
        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
    };

    std::unique_ptr<Window> window;
};

START_JUCE_APPLICATION (MinimalWindowApplication)
