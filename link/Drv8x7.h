// Voxmark Updater - 8-to-7-bit packing of system-exclusive payloads.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Packs `count` bytes of 8-bit data into 7-bit bytes: each group of up to
// seven bytes becomes one high-bits byte (bit 6 = bit 7 of the first byte,
// down to bit 0 for the seventh) followed by the low seven bits of each byte.
// Writes count + ceil(count / 7) bytes and returns that number.
int Drv8x7Pack(unsigned char* destination, const unsigned char* source, int count);

// Reverses Drv8x7Pack over `count` packed bytes and returns the number of
// bytes written (never more than `count`). A trailing high-bits byte without
// data bytes yields nothing; bit 7 of a high-bits byte is ignored.
int Drv8x7Unpack(unsigned char* destination, const unsigned char* source, int count);

// Size helpers for buffers.
constexpr int Drv8x7PackedSize(int count) { return count + (count + 6) / 7; }
