// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppLookAndFeel.h"

AppLookAndFeel::AppLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getLightColourScheme())
{
}

AppLookAndFeel::~AppLookAndFeel() = default;
