// Voxmark Updater - the window's line that says what is happening, and why.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/StatusText.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The sentence's two halves on two lines, white on a dark backdrop of its own,
// so that it reads the same over any part of the picture (contrast above
// 12 : 1). The second line, the why, sits at the bottom: it stays in sight
// below the update notice centred over the window.
class StatusLine final : public juce::Component
{
public:
    static constexpr float fontHeight = 13.0f;
    static const juce::Colour backdropColour;
    static const juce::Colour textColour;

    StatusLine();

    // Repaints only when the sentence changes.
    void setSentence (const StatusSentence& sentence);
    const StatusSentence& getSentence() const noexcept { return sentence; }

    void paint (juce::Graphics&) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    StatusSentence sentence;

    JUCE_DECLARE_NON_COPYABLE (StatusLine)
};
