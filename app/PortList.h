// Voxmark Updater - the MIDI ports as the link sees them, for --list-ports.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/SupportLog.h"
#include "link/MidiPortSystem.h"

#include <ostream>

// One enumeration, printed in the link's probe order: output 0 against every
// input in turn, then output 1, and so on. Each port is opened once and
// closed to find out whether it can be; one that cannot (another program
// holds the device) is marked with the reason.
class PortList
{
public:
    // Also writes the lists to `log` when one is given.
    static void print (MidiPortSystem& ports, std::ostream& out, SupportLog* log);
};
