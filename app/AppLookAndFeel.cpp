// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppLookAndFeel.h"

// Paints buttons as JUCE's light V4 scheme does, then outlines the one holding the keyboard focus.
AppLookAndFeel::AppLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getLightColourScheme())
{
}

AppLookAndFeel::~AppLookAndFeel() = default;

void AppLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                           bool highlighted, bool down)
{
    juce::LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, highlighted, down);

    if (! button.hasKeyboardFocus (false))
        return;

    // Inside the button's own outline, in the panel's blue.
    g.setColour (juce::Colour (focusColour));
    g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (focusThickness), 3.0f, focusThickness);
}
