// Voxmark Updater - the content of the update-notice window.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A read-only, word-wrapped text box filling the content. Also owns one of
// the application's tooltip windows.
class UpdateSwWindowContentComp : public juce::Component
{
public:
    explicit UpdateSwWindowContentComp (juce::String text);
    ~UpdateSwWindowContentComp() override;

    void resized() override;

private:
    // Declared before the editor so that the editor is destroyed first.
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    std::unique_ptr<juce::TextEditor> textEditor;

    JUCE_DECLARE_NON_COPYABLE (UpdateSwWindowContentComp)
};
