// Voxmark Updater - the look-and-feel of the whole application.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's look-and-feel in its light colour scheme: dark text on
// light backgrounds. Set once as the default when the application starts.
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AppLookAndFeel();
    ~AppLookAndFeel() override;

private:
    JUCE_DECLARE_NON_COPYABLE (AppLookAndFeel)
};
