// Voxmark Updater - the notice asking for an amplifier software update.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/HelpWindowbaseClass.h"

// Shown when the amplifier's software is too old or did not answer. Starts
// hidden; its owner shows, sizes and places it.
class UpdateSwWindowClass : public HelpWindowbaseClass
{
public:
    // The size its owner gives it each time it centres it.
    static constexpr int width = 380;
    static constexpr int height = 190;

    explicit UpdateSwWindowClass (juce::String text);
    ~UpdateSwWindowClass() override;

private:
    juce::String windowText;

    JUCE_DECLARE_NON_COPYABLE (UpdateSwWindowClass)
};
