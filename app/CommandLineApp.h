// Voxmark Updater - running what the command line asks for, without a window.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"

#include <optional>
#include <ostream>

class MidiPortSystem;
class SupportLog;

// Everything but the window: help, version, bad arguments, the port list,
// and the headless upload and toggle on JUCE's MIDI. Needs no display.
class CommandLineApp
{
public:
    // Returns the process's exit code (CommandLine::ExitCode).
    static int run (const CommandLine& commandLine);

    // What --help, --version and bad arguments print, and their exit code;
    // nothing for an action, which has to run.
    static std::optional<int> answer (const CommandLine& commandLine, std::ostream& out, std::ostream& err);

    // --list-ports: the ports on `out`, or why there are none to list on `err`.
    static int listPorts (MidiPortSystem& ports, const juce::String& portName, SupportLog* log,
                          std::ostream& out, std::ostream& err);
};
