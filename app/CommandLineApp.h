// Voxmark Updater - running what the command line asks for, without a window.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"

// Everything but the window: help, version, bad arguments, the port list,
// and the headless upload and toggle on JUCE's MIDI. Needs no display.
class CommandLineApp
{
public:
    // Returns the process's exit code (CommandLine::ExitCode).
    static int run (const CommandLine& commandLine);
};
