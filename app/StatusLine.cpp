// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusLine.h"

// Holds one sentence in two halves and paints them over a dark rounded backdrop, letting mouse
// clicks through to what lies below. A changed sentence also becomes the component's title for
// screen readers; while its first half is empty, nothing is drawn.
const juce::Colour StatusLine::backdropColour (0xe8141c2c);
const juce::Colour StatusLine::textColour (0xffffffff);

StatusLine::StatusLine()
{
    setInterceptsMouseClicks (false, false);
}

void StatusLine::setSentence (const StatusSentence& s)
{
    if (s == sentence)
        return;
    sentence = s;
    setTitle (sentence.text());   // what a screen reader reads, also when asked
    repaint();
}

void StatusLine::paint (juce::Graphics& g)
{
    if (sentence.what.isEmpty())
        return;

    const auto area = getLocalBounds().toFloat();
    g.setColour (backdropColour);
    g.fillRoundedRectangle (area, 4.0f);

    g.setColour (textColour);
    g.setFont (juce::Font (fontHeight));
    auto text = getLocalBounds().reduced (6, 2);
    // An odd pixel goes to the second line: a height of 35 leaves 31 after the margins, 15 for the
    // first line and 16 for the second.
    const int lineHeight = text.getHeight() / 2;
    g.drawFittedText (sentence.what, text.removeFromTop (lineHeight), juce::Justification::centredLeft, 1, 0.85f);
    g.drawFittedText (sentence.why, text, juce::Justification::centredLeft, 1, 0.85f);
}

std::unique_ptr<juce::AccessibilityHandler> StatusLine::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::label);
}
