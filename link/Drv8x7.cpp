// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Drv8x7.h"

// Converts between 8-bit and 7-bit bytes in groups, without checking the destination's size, so
// the caller must provide enough room. For example, 80 01 FF packs to 50 00 01 7F and unpacks to
// the same three bytes.
int Drv8x7Pack(unsigned char* destination, const unsigned char* source, int count)
{
    int written = 0;
    int read = 0;

    while (read < count)
    {
        unsigned char& highBits = destination[written++];
        // Cleared first because the loop below only ors bits in.
        highBits = 0;

        for (unsigned char mask = 0x40; mask != 0 && read < count; mask >>= 1)
        {
            const unsigned char byte = source[read++];
            if ((byte & 0x80) != 0)
                highBits |= mask;
            destination[written++] = static_cast<unsigned char>(byte & 0x7F);
        }
    }

    return written;
}

int Drv8x7Unpack(unsigned char* destination, const unsigned char* source, int count)
{
    int written = 0;
    int read = 0;

    while (read < count)
    {
        const unsigned char highBits = source[read++];

        // The mask reaches zero after seven shifts, ending a full group; the read check ends a
        // short one.
        for (unsigned char mask = 0x40; mask != 0 && read < count; mask >>= 1)
        {
            unsigned char byte = source[read++];
            if ((highBits & mask) != 0)
                byte |= 0x80;
            destination[written++] = byte;
        }
    }

    return written;
}
