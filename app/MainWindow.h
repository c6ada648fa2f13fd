// Voxmark Updater - the main window.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ContentComp.h"

// Fixed-size window titled with the product and preset names; owns the panel.
class MainWindow : public juce::DocumentWindow
{
public:
    static constexpr int width = 500;
    static constexpr int height = 230;

    // The window's panel works on `portSystem`, which must outlive it, and
    // hands `trace` to its link. `titleSuffix` follows the title after a
    // space (the demo's).
    explicit MainWindow (MidiPortSystem& portSystem, MidiInterfaceClass::Trace trace = {},
                         const juce::String& titleSuffix = {});
    ~MainWindow() override;

    // Lets a running upload end (at most 5 s), then asks the application to quit.
    void closeButtonPressed() override;
    // Keys that reach the window itself (nothing inside has the focus) go
    // to the panel, so that Tab finds its buttons.
    bool keyPressed (const juce::KeyPress&) override;

    ContentComp& getContentComp() { return *contentComp; }

private:
    ContentComp* contentComp;   // owned by the window as its content

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
