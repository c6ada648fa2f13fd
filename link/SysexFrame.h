// Voxmark Updater - the system-exclusive frame shared by the application and the amplifier.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/Drv8x7.h"

#include <cstddef>
#include <cstdint>

// Frame layout (positions from 0, L = whole length):
//   0 F0 | 1..3 manufacturer | 4 device number 00 | 5 model | 6 command |
//   7..L-2 packed payload (7-bit bytes) | L-1 F7
namespace SysexFrame
{
    constexpr unsigned char start = 0xF0;
    constexpr unsigned char end = 0xF7;

    // The maker's identifier, the same in every frame in both directions.
    // 0x7D is the identifier set aside for non-commercial use; "VM" follows.
    constexpr unsigned char manufacturerId[3] = { 0x7D, 0x56, 0x4D };

    constexpr unsigned char deviceNumber = 0x00;

    constexpr int manufacturerPos = 1;
    constexpr int devicePos = 4;
    constexpr int modelPos = 5;
    constexpr int commandPos = 6;
    constexpr int payloadPos = 7;

    constexpr int headerSize = 7;             // F0 .. command byte
    constexpr int overhead = headerSize + 1;  // header and the closing F7

    // Command catalogue.
    constexpr unsigned char cmdPresetMessage = 0x02;
    constexpr unsigned char cmdSwVersionRequest = 0x03;
    constexpr unsigned char cmdSwVersionReply = 0x04;
    constexpr unsigned char cmdAbToggle = 0x16;
    constexpr unsigned char cmdUploadFrame = 0x28;

    // A software-number reply: 4 bytes, least significant first, 5 packed bytes.
    constexpr int swReplyPackedSize = 5;
    constexpr int swReplySize = overhead + swReplyPackedSize;   // 13

    // Writes the header for `model` and `command`, packs `payload` behind it
    // and closes the frame. `frame` needs room for overhead + packed size.
    // Returns the frame's length.
    constexpr int build (unsigned char* frame, unsigned char model, unsigned char command,
                         const unsigned char* payload, int payloadLength)
    {
        frame[0] = start;
        frame[1] = manufacturerId[0];
        frame[2] = manufacturerId[1];
        frame[3] = manufacturerId[2];
        frame[devicePos] = deviceNumber;
        frame[modelPos] = model;
        frame[commandPos] = command;
        const int packed = Drv8x7Pack (frame + payloadPos, payload, payloadLength);
        frame[payloadPos + packed] = end;
        return packed + overhead;
    }

    // True when `data` starts with F0, the manufacturer identifier and device 00.
    // Reads nothing past `size`.
    constexpr bool hasOurHeader (const unsigned char* data, size_t size)
    {
        return size > static_cast<size_t> (devicePos)
            && data[0] == start
            && data[1] == manufacturerId[0]
            && data[2] == manufacturerId[1]
            && data[3] == manufacturerId[2]
            && data[devicePos] == deviceNumber;
    }

    // True for the command bytes that only the application sends: a frame
    // carrying one of them is our own message coming back.
    constexpr bool isApplicationCommand (unsigned char command)
    {
        return command == cmdPresetMessage || command == cmdSwVersionRequest
            || command == cmdAbToggle || command == cmdUploadFrame;
    }

    // Our own message: a frame with our header and a command byte that only
    // the application sends. Reads nothing past `size`.
    constexpr bool isOwnMessage (const unsigned char* data, size_t size)
    {
        return size > static_cast<size_t> (commandPos) && hasOurHeader (data, size)
            && isApplicationCommand (data[commandPos]);
    }

    // A software-number request: exactly the 8-byte frame with command 0x03.
    // Its model is at modelPos.
    constexpr bool isSwRequest (const unsigned char* data, size_t size)
    {
        return size == static_cast<size_t> (overhead) && hasOurHeader (data, size)
            && data[commandPos] == cmdSwVersionRequest && data[size - 1] == end;
    }

    // The amplifier's software-number reply for `model` and `number`, least
    // significant byte first. `frame` needs swReplySize bytes.
    constexpr int buildSwReply (unsigned char* frame, unsigned char model, int32_t number)
    {
        const auto n = static_cast<uint32_t> (number);
        const unsigned char value[4] = { static_cast<unsigned char> (n), static_cast<unsigned char> (n >> 8),
                                         static_cast<unsigned char> (n >> 16), static_cast<unsigned char> (n >> 24) };
        return build (frame, model, cmdSwVersionReply, value, 4);
    }

    // Reads the software number from a reply: exactly the five packed bytes
    // behind the header, nothing after them. False, and nothing read, for
    // a message that is not a reply with our header or is too short for it.
    constexpr bool readSwReply (const unsigned char* data, size_t size, int32_t& number)
    {
        if (size < static_cast<size_t> (swReplySize) || ! hasOurHeader (data, size)
            || data[commandPos] != cmdSwVersionReply)
            return false;

        unsigned char value[4] = {};
        Drv8x7Unpack (value, data + payloadPos, swReplyPackedSize);
        number = static_cast<int32_t> (static_cast<uint32_t> (value[0])
                                       | (static_cast<uint32_t> (value[1]) << 8)
                                       | (static_cast<uint32_t> (value[2]) << 16)
                                       | (static_cast<uint32_t> (value[3]) << 24));
        return true;
    }
}
