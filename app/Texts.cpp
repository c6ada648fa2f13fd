// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Texts.h"

// Defines the two window texts as global strings, constructed during static initialisation.
// Another file's global initialiser must not read them, since the order between files is not
// fixed.
const juce::String strHelpText =
    "Voxmark Upload procedure \n"
    "\n"
    "All you need is a PC or Mac with a USB port and access to the Internet.\n"
    "\n"
    "1. Connect the amplifier to your computer, using the provided USB cable.\n"
    "\n"
    "2. Click the 'Upload' button.\n"
    "\n"
    "3. You can use the A/B button to toggle between the two latest Voxmarks you have been using in your amplifier.\n"
    "\n";

// The explicit String makes + join text; makerWebAddress is a compile-time constant, so it is
// ready here.
const juce::String strUpdateSwText =
    juce::String ("  Please close the program and try again.\n"
                  "\n"
                  "  If the problem persists please make sure\n"
                  "  that your amplifier has the latest software.\n"
                  "\n"
                  "  Please visit the Korvana website\n"
                  "  to obtain the newest version for free.\n"
                  "\n")
    + "  " + makerWebAddress + "\n";
