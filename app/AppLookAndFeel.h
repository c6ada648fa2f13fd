// Voxmark Updater - the look-and-feel of the whole application.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's look-and-feel in its light colour scheme: dark text on
// light backgrounds, and a focus mark on the button that has the keyboard
// focus. Set once as the default when the application starts.
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 focusColour = 0xff213093;
    static constexpr float focusThickness = 2.0f;

    AppLookAndFeel();
    ~AppLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE (AppLookAndFeel)
};
