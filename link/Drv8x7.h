// Voxmark Updater - 8-to-7-bit packing of system-exclusive payloads.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Packs `count` bytes of 8-bit data into 7-bit bytes: each group of up to
// seven bytes becomes one high-bits byte (bit 6 = bit 7 of the first byte,
// down to bit 0 for the seventh) followed by the low seven bits of each byte.
// Writes count + ceil(count / 7) bytes and returns that number.
constexpr int Drv8x7Pack (unsigned char* destination, const unsigned char* source, int count)
{
    int written = 0;
    int read = 0;

    while (read < count)
    {
        // Collected locally and stored once per group: far faster than
        // updating the destination byte for every source byte.
        const int highBitsPos = written++;
        unsigned char highBits = 0;

        for (unsigned char mask = 0x40; mask != 0 && read < count; mask >>= 1)
        {
            const unsigned char byte = source[read++];
            if ((byte & 0x80) != 0)
                highBits |= mask;
            destination[written++] = static_cast<unsigned char> (byte & 0x7F);
        }

        destination[highBitsPos] = highBits;
    }

    return written;
}

// Reverses Drv8x7Pack over `count` packed bytes and returns the number of
// bytes written (never more than `count`). A trailing high-bits byte without
// data bytes yields nothing; bit 7 of a high-bits byte is ignored, and data
// bytes are taken whole.
constexpr int Drv8x7Unpack (unsigned char* destination, const unsigned char* source, int count)
{
    int written = 0;
    int read = 0;

    while (read < count)
    {
        const unsigned char highBits = source[read++];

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

// Bytes that Drv8x7Pack writes for `count` bytes.
constexpr int Drv8x7PackedSize (int count) { return count + (count + 6) / 7; }

// Bytes that Drv8x7Unpack writes for `count` packed bytes.
constexpr int Drv8x7UnpackedSize (int count)
{
    return count / 8 * 7 + (count % 8 > 1 ? count % 8 - 1 : 0);
}
