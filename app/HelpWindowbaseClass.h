// Voxmark Updater - the common base of the help and update-notice windows.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A document window that is put on the desktop hidden and whose close button
// only hides it: the window and its content live as long as their owner.
class HelpWindowbaseClass : public juce::DocumentWindow
{
public:
    HelpWindowbaseClass();
    ~HelpWindowbaseClass() override;

    void closeButtonPressed() override;
    // Escape closes it as its close button does.
    bool keyPressed (const juce::KeyPress&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (HelpWindowbaseClass)
};
