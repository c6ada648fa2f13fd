// Voxmark Updater - the MIDI ports as the link sees them, for --list-ports.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/SupportLog.h"
#include "link/MidiPortSystem.h"

#include <ostream>

// One enumeration, printed in the link's probe order: output 0 against every
// input in turn, then output 1, and so on. Every port is opened once to find
// out whether it can be; one that cannot (another program holds the device)
// is marked with the reason. While they are open a loop check and a
// software-number request go out on every output, as the search sends them,
// and an input where a loop check comes back is marked with whose: its own
// device's (a thru port, an amplifier's soft-thru) or another output's (a
// loop or route).
class PortList
{
public:
    // How long the inputs are heard after the requests.
    static constexpr int listenMs = 200;

    // Also writes the lists to `log` when one is given. With a `portName`,
    // only the ports whose name contains it (ignoring case); false when that
    // leaves none.
    static bool print (MidiPortSystem& ports, std::ostream& out, SupportLog* log, const juce::String& portName = {});
};
