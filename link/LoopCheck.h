// Voxmark Updater - the message that shows where an output's messages come back.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// Before an output is first asked for the software number, the link sends it
// this: a Universal Non-Real-Time Identity Reply (F0 7E 7F 06 02 ...), the
// standard answer to an identity request. It is a reply, so no device
// answers it, and it carries no command, so none acts on it (the amplifier
// takes only frames with its maker's identifier). Wherever it comes back,
// something passes on what that output is sent: Midi Through, a soft-thru
// amplifier, a cable loop, a route.
//
// Its manufacturer byte is 0x7D (non-commercial use), and its family, member
// and version bytes carry the link's tag and the output's key, so that an
// echo names the output it was sent on, and another program's identity
// replies are not taken for ours.
namespace LoopCheck
{
    constexpr int size = 15;
    constexpr int maxTag = (1 << 14) - 1;
    constexpr int maxKey = (1 << 28) - 1;

    inline void build (unsigned char (&m)[size], int tag, int key)
    {
        const unsigned char head[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x7D };
        for (int i = 0; i < 6; ++i)
            m[i] = head[i];
        m[6] = static_cast<unsigned char> (tag & 0x7F);
        m[7] = static_cast<unsigned char> ((tag >> 7) & 0x7F);
        for (int i = 0; i < 4; ++i)
            m[8 + i] = static_cast<unsigned char> ((key >> (7 * i)) & 0x7F);
        m[12] = 0x56;   // "VM"
        m[13] = 0x4D;
        m[14] = 0xF7;
    }

    // True for a check with `tag`; `key` is then the output it was sent on.
    inline bool read (const unsigned char* d, size_t length, int tag, int& key)
    {
        if (d == nullptr || length != static_cast<size_t> (size))
            return false;
        unsigned char expected[size];
        build (expected, tag, 0);
        for (int i = 0; i < size; ++i)
            if ((i < 8 || i > 11) && d[i] != expected[i])
                return false;
        int k = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (d[8 + i] > 0x7F)
                return false;
            k |= d[8 + i] << (7 * i);
        }
        key = k;
        return true;
    }
}
