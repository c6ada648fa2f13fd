// Voxmark Updater - fuzzes the link's input handler with any messages, in any state.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Input: one byte choosing the starting state, then operations until the end:
//   state % 8: 0 not connected (nothing it is fed counts) |
//              1..5 connected, queue empty |
//              6 connected, 63 frames queued | 7 connected, queue full (64)
//   op % 3:    0 message: length (2 bytes, LE), bytes
//              1 Rx: capacity (2 bytes, LE) % 2001
//              2 message: all remaining bytes
// After every operation the link's state is compared with what the message
// should have done.
#include "fuzz/FuzzSupport.h"

#include <algorithm>

namespace
{
    struct Expected
    {
        bool connected;
        uint8_t model;
        int32_t swNumber;
        int queued;
    };

    void compare (const MidiInterfaceClass& link, const Expected& e)
    {
        FUZZ_CHECK (link.IsConnected() == e.connected);
        FUZZ_CHECK (link.getDeviceModelID() == e.model);
        FUZZ_CHECK (link.getDeviceSwSvnNo() == e.swNumber);
        FUZZ_CHECK (link.getNumQueuedFrames() == e.queued);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& links = fuzz::Links::get();
    fuzz::Input in (data, size);

    const int state = in.byte() % 8;
    const bool disconnected = state == 0;
    MidiInterfaceClass& link = disconnected ? links.disconnectedLink() : links.connectedLink();
    Expected e { true, 0x74, 2000, 0 };
    if (disconnected)
        e = { false, link.getDeviceModelID(), link.getDeviceSwSvnNo(), 0 };

    if (state >= 6)
    {
        const auto filler = fuzz::frame (0x74, 0x30, { 1, 1, 0x55 });
        e.queued = state == 6 ? MidiInterfaceClass::maxQueuedFrames - 1 : MidiInterfaceClass::maxQueuedFrames;
        for (int i = 0; i < e.queued; ++i)
            fuzz::feed (link, filler);
    }
    compare (link, e);

    while (! in.empty())
    {
        const int op = in.byte() % 3;

        if (op == 1)
        {
            const unsigned int capacity = in.word() % 2001;
            uint8_t command = 0;
            std::vector<uint8_t> payload;
            const bool taken = fuzz::rx (link, capacity, command, payload);
            if (e.queued == 0)
                FUZZ_CHECK (! taken);
            else
                --e.queued;   // taken out even when it does not fit
        }
        else
        {
            const auto message = op == 0 ? in.bytes (in.word()) : in.rest();
            link.handleIncomingBytes (message.empty() ? nullptr : message.data(), message.size());

            if (disconnected)
            {
                // Not connected and no probe running: nothing changes.
            }
            else if (fuzz::isQueuedFrame (message))
            {
                e.model = message[SysexFrame::modelPos];
                e.queued = std::min (e.queued + 1, MidiInterfaceClass::maxQueuedFrames);
            }
            else if (fuzz::isSwReply (message))
            {
                e.model = message[SysexFrame::modelPos];
                e.swNumber = fuzz::swNumberOf (message);
            }
        }

        compare (link, e);
    }

    // Frames made during this input are freed during it.
    fuzz::drain (link);
    return 0;
}
