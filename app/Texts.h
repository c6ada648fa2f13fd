// Voxmark Updater - the fixed texts of the help and update-notice windows.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// The maker's web address, named on the last line of the update notice.
inline constexpr const char* makerWebAddress = "www.korvana.example";

// How to upload a Voxmark; shown by the help window.
extern const juce::String strHelpText;

// What to do when the amplifier's software is too old or did not answer.
extern const juce::String strUpdateSwText;
