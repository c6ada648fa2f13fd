// Voxmark Updater - fuzzes Rx: queued frames of any content taken with any capacity.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Input: a count byte (frames = count + 1), that many messages (length as
// 2 bytes LE, then the bytes) fed to the input handler, then capacities
// (2 bytes LE, % 2001) for Rx calls until the input ends; what is left in the
// queue is then taken with room to spare. Every Rx is compared with a model
// of the queue: oldest first, at most 64 frames, and for each frame its
// command byte and unpacked payload.
#include "fuzz/FuzzSupport.h"

#include <deque>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    MidiInterfaceClass& link = fuzz::Links::get().connectedLink();
    fuzz::Input in (data, size);

    std::deque<std::vector<uint8_t>> expected;
    const int count = in.byte() + 1;

    for (int i = 0; i < count && ! in.empty(); ++i)
    {
        const auto message = in.bytes (in.word());
        link.handleIncomingBytes (message.data(), message.size());

        if (fuzz::isQueuedFrame (message))
        {
            if (expected.size() == static_cast<size_t> (MidiInterfaceClass::maxQueuedFrames))
                expected.pop_front();
            expected.push_back (message);
        }
        FUZZ_CHECK (link.getNumQueuedFrames() == static_cast<int> (expected.size()));
    }

    for (;;)
    {
        const bool more = ! in.empty();
        if (! more && expected.empty())
            break;

        const unsigned int capacity = more ? in.word() % 2001 : 2001;
        uint8_t command = 0;
        std::vector<uint8_t> payload;
        const bool taken = fuzz::rx (link, capacity, command, payload);

        if (expected.empty())
        {
            FUZZ_CHECK (! taken);
            continue;
        }

        const auto frame = expected.front();
        expected.pop_front();
        const auto want = fuzz::rxPayloadOf (frame);

        // A payload as long as the capacity or longer is refused, and the
        // frame is gone all the same.
        FUZZ_CHECK (taken == (want.size() < capacity));
        if (taken)
        {
            FUZZ_CHECK (command == frame[SysexFrame::commandPos]);
            FUZZ_CHECK (payload == want);
        }
        FUZZ_CHECK (link.getNumQueuedFrames() == static_cast<int> (expected.size()));
    }

    return 0;
}
