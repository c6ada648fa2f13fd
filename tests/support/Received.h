// Voxmark Updater - what the virtual amplifier received, by command.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/SysexFrame.h"
#include "sim/VirtualAmplifier.h"

#include <cstddef>

// How many of the messages `amp` received carry `command`.
inline size_t countCommand (const VirtualAmplifier& amp, unsigned char command)
{
    size_t n = 0;
    for (const auto& r : amp.getReceived())
        n += r.bytes.size() > static_cast<size_t> (SysexFrame::commandPos) && r.bytes[SysexFrame::commandPos] == command;
    return n;
}
