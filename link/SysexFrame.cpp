// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SysexFrame.h"
#include "link/Drv8x7.h"

namespace SysexFrame
{
    // The closing byte goes right behind the packed payload: with 5 packed bytes it lands at
    // position 12 and the length returned is 13.
    int build (unsigned char* frame, unsigned char model, unsigned char command,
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

    bool hasOurHeader (const unsigned char* data, size_t size)
    {
        // The size test comes first, so short input is never indexed. Five bytes are enough to
        // pass; a caller that reads the command byte must check for it separately.
        return size > static_cast<size_t> (devicePos)
            && data[0] == start
            && data[1] == manufacturerId[0]
            && data[2] == manufacturerId[1]
            && data[3] == manufacturerId[2]
            && data[devicePos] == deviceNumber;
    }
}
