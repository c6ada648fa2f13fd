// Voxmark Updater - steps the main panel without its timer, for tests.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ContentComp.h"

// The panel's timer and button handling are private; tests stop the timer
// and drive each tick and click themselves, so that counts are exact.
struct ContentCompDriver
{
    // Also when the link's change message comes, which would start it again.
    static void stopTicking (ContentComp& panel)                  { panel.ticksByItself = false; panel.stopTimer(); }
    // The panel's own timer again, as in the product.
    static void startTicking (ContentComp& panel)                 { panel.ticksByItself = true; panel.startTimer (ContentComp::tickIntervalMs); }
    static void tick (ContentComp& panel)                         { panel.timerCallback(); }
    static void click (ContentComp& panel, juce::Button& button)  { panel.buttonClicked (&button); }
};
