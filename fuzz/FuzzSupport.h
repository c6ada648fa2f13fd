// Voxmark Updater - shared pieces of the fuzz targets.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fuzz/FuzzCheck.h"
#include "link/Drv8x7.h"
#include "link/MidiInterfaceClass.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"
#include "upload/Compatibility.h"

#include <cstdint>
#include <cstdio>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>


namespace fuzz
{
    // Reads the fuzzer's bytes front to back; past the end it yields zeros.
    class Input
    {
    public:
        Input (const uint8_t* d, size_t n) : data (d), size (n) {}

        bool empty() const       { return position >= size; }
        size_t remaining() const { return size - position; }

        uint8_t byte()
        {
            return position < size ? data[position++] : 0;
        }

        unsigned int word()   // two bytes, least significant first
        {
            const unsigned int low = byte();
            return low | (static_cast<unsigned int> (byte()) << 8);
        }

        // Up to `count` bytes, fewer when the input ends first.
        std::vector<uint8_t> bytes (size_t count)
        {
            if (count > remaining())
                count = remaining();
            std::vector<uint8_t> result (data + position, data + position + count);
            position += count;
            return result;
        }

        std::vector<uint8_t> rest() { return bytes (remaining()); }

    private:
        const uint8_t* data;
        size_t size;
        size_t position = 0;
    };

    // What the link is documented to do with one incoming message, kept apart
    // from its code so that the fuzzers can compare the two.
    inline bool isAcceptedModel (uint8_t model)
    {
        for (const unsigned char* m = g_ModelIDs; *m != 0; ++m)
            if (*m == model)
                return true;
        return false;
    }

    inline bool isAddressedToUs (const std::vector<uint8_t>& m)
    {
        return m.size() >= static_cast<size_t> (SysexFrame::headerSize)
            && SysexFrame::hasOurHeader (m.data(), m.size())
            && isAcceptedModel (m[SysexFrame::modelPos]);
    }

    // The commands only the application sends: echoes of its own frames.
    inline bool isOwnCommand (uint8_t command)
    {
        return command == 0x02 || command == 0x03 || command == 0x16 || command == 0x28;
    }

    // A frame that Rx hands out later: any command but the reply and our own.
    inline bool isQueuedFrame (const std::vector<uint8_t>& m)
    {
        return isAddressedToUs (m)
            && ! isOwnCommand (m[SysexFrame::commandPos])
            && m[SysexFrame::commandPos] != SysexFrame::cmdSwVersionReply;
    }

    // A software-number reply long enough to be read.
    inline bool isSwReply (const std::vector<uint8_t>& m)
    {
        return isAddressedToUs (m)
            && m[SysexFrame::commandPos] == SysexFrame::cmdSwVersionReply
            && m.size() >= static_cast<size_t> (SysexFrame::swReplySize);
    }

    inline int32_t swNumberOf (const std::vector<uint8_t>& reply)
    {
        uint8_t v[4] = {};
        Drv8x7Unpack (v, reply.data() + SysexFrame::payloadPos, SysexFrame::swReplyPackedSize);
        return static_cast<int32_t> (static_cast<uint32_t> (v[0]) | (static_cast<uint32_t> (v[1]) << 8)
                                     | (static_cast<uint32_t> (v[2]) << 16) | (static_cast<uint32_t> (v[3]) << 24));
    }

    // The payload Rx gives for a queued frame: the packed bytes after the
    // header up to the first F7 (or the end), at most the link's limit, unpacked.
    inline std::vector<uint8_t> rxPayloadOf (const std::vector<uint8_t>& m)
    {
        std::vector<uint8_t> packed;
        for (size_t i = SysexFrame::payloadPos;
             i < m.size() && m[i] != SysexFrame::end
             && packed.size() < static_cast<size_t> (MidiInterfaceClass::maxRxPackedPayload); ++i)
            packed.push_back (m[i]);

        std::vector<uint8_t> unpacked (static_cast<size_t> (Drv8x7UnpackedSize (static_cast<int> (packed.size()))));
        const int n = Drv8x7Unpack (unpacked.data(), packed.data(), static_cast<int> (packed.size()));
        FUZZ_CHECK (static_cast<size_t> (n) == unpacked.size());
        return unpacked;
    }

    inline std::vector<uint8_t> frame (uint8_t model, uint8_t command, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> f (static_cast<size_t> (SysexFrame::overhead + Drv8x7PackedSize (static_cast<int> (payload.size()))));
        f.resize (static_cast<size_t> (SysexFrame::build (f.data(), model, command, payload.data(),
                                                          static_cast<int> (payload.size()))));
        return f;
    }

    inline void feed (MidiInterfaceClass& link, const std::vector<uint8_t>& m)
    {
        link.handleIncomingBytes (m.data(), m.size());
    }

    // Takes the oldest frame with a buffer of exactly `capacity` bytes, so that
    // the address sanitizer sees any write past it.
    inline bool rx (MidiInterfaceClass& link, unsigned int capacity, uint8_t& command,
                    std::vector<uint8_t>& payload)
    {
        std::unique_ptr<uint8_t[]> buffer (new uint8_t[capacity]);
        unsigned int length = 0;
        if (! link.Rx (command, buffer.get(), capacity, length))
            return false;
        FUZZ_CHECK (length < capacity);
        payload.assign (buffer.get(), buffer.get() + length);
        return true;
    }

    inline void drain (MidiInterfaceClass& link)
    {
        static uint8_t buffer[2 * MidiInterfaceClass::maxRxPackedPayload];
        uint8_t command = 0;
        unsigned int length = 0;
        while (link.getNumQueuedFrames() > 0)
            link.Rx (command, buffer, sizeof (buffer), length);
    }

    // Two links that live as long as the process (never deleted, still
    // reachable), because making and ending a link costs a thread. One is
    // connected to a virtual amplifier; the other searches an empty MIDI
    // system, so nothing it is fed can count.
    class Links
    {
    public:
        static Links& get()
        {
            static Links* links = new Links();
            return *links;
        }

        // A link that is connected, with an empty queue, model 0x74 and
        // software number 2000. What it is fed arrives as if on its input.
        MidiInterfaceClass& connectedLink()
        {
            drain (*connected);
            feed (*connected, frame (0x74, SysexFrame::cmdSwVersionReply, { 0xD0, 0x07, 0x00, 0x00 }));
            FUZZ_CHECK (connected->IsConnected());
            return *connected;
        }

        // A link that is not connected and probes nothing.
        MidiInterfaceClass& disconnectedLink() { return *searching; }

    private:
        Links()
        {
            auto* midi = new SimulatedMidiSystem (false);
            auto* amp = new VirtualAmplifier (*midi, 0x74, 2000);
            amp->setRecordReceived (false);
            amp->plug();
            connected = makeLink (*midi);
            const double end = SimulatedMidiSystem::nowMs() + 10000.0;
            while (! connected->IsConnected())
            {
                FUZZ_CHECK (SimulatedMidiSystem::nowMs() < end);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            searching = makeLink (*new SimulatedMidiSystem (false));
        }

        static MidiInterfaceClass* makeLink (SimulatedMidiSystem& midi)
        {
            auto* link = new MidiInterfaceClass (true, true, midi);
            FUZZ_CHECK (link->findDeviceThread (g_ModelIDs));
            return link;
        }

        MidiInterfaceClass* connected = nullptr;
        MidiInterfaceClass* searching = nullptr;
    };
}
