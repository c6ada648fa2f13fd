// Voxmark Updater - what the virtual amplifier received, by command.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/SysexFrame.h"
#include "sim/VirtualAmplifier.h"

#include <cstddef>

// How many of the frames of ours that `amp` received carry `command` (the
// link's loop checks are not frames of ours).
inline size_t countCommand (const VirtualAmplifier& amp, unsigned char command)
{
    size_t n = 0;
    for (const auto& r : amp.getReceived())
        n += SysexFrame::isOwnMessage (r.bytes.data(), r.bytes.size()) && r.bytes[SysexFrame::commandPos] == command;
    return n;
}
