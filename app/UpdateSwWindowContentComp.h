// Voxmark Updater - the content of the update-notice window.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A read-only, word-wrapped text box filling the content.
class UpdateSwWindowContentComp : public juce::Component
{
public:
    explicit UpdateSwWindowContentComp (juce::String text);
    ~UpdateSwWindowContentComp() override;

    void resized() override;

private:
    std::unique_ptr<juce::TextEditor> textEditor;

    JUCE_DECLARE_NON_COPYABLE (UpdateSwWindowContentComp)
};
