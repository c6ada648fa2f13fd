// Voxmark Updater - the content of the help window.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A read-only, word-wrapped text box filling the content, showing the help
// text and, for a revision other than 0, a dimmed remark naming it.
class HelpWindowContentComp : public juce::Component
{
public:
    HelpWindowContentComp (juce::String text, int revision);
    ~HelpWindowContentComp() override;

    void resized() override;

private:
    std::unique_ptr<juce::TextEditor> textEditor;

    JUCE_DECLARE_NON_COPYABLE (HelpWindowContentComp)
};
