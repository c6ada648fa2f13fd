// Voxmark Updater - the help window.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/HelpWindowbaseClass.h"

// Explains the upload procedure and names the revision of the application
// that made the Voxmark. Starts hidden; its owner shows, sizes and places it.
class HelpWindowClass : public HelpWindowbaseClass
{
public:
    // The size its owner gives it each time it centres it.
    static constexpr int width = 700;
    static constexpr int height = 250;

    HelpWindowClass (juce::String text, int revision);
    ~HelpWindowClass() override;

private:
    int revision;
    juce::String windowText;

    JUCE_DECLARE_NON_COPYABLE (HelpWindowClass)
};
