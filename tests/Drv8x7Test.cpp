// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Drv8x7.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace
{
    // Packs into a buffer filled with 0xEE that is at least one byte longer than the packed form
    // (one extra byte per started group of seven), so the byte just after the reported length
    // exists and must still be 0xEE.
    Bytes pack (const Bytes& in)
    {
        Bytes out (in.size() + in.size() / 7 + 2, 0xEE);
        const int n = Drv8x7Pack (out.data(), in.data(), static_cast<int> (in.size()));
        EXPECT_EQ (0xEE, out[static_cast<size_t> (n)]) << "wrote past its result";
        out.resize (static_cast<size_t> (n));
        return out;
    }

    Bytes unpack (const Bytes& in)
    {
        // Unpacking never yields more bytes than it reads, so one spare byte is enough to hold the
        // marker.
        Bytes out (in.size() + 1, 0xEE);
        const int n = Drv8x7Unpack (out.data(), in.data(), static_cast<int> (in.size()));
        EXPECT_EQ (0xEE, out[static_cast<size_t> (n)]) << "wrote past its result";
        out.resize (static_cast<size_t> (n));
        return out;
    }
}

struct PackCase { Bytes plain; Bytes packed; };

class PackVectors : public ::testing::TestWithParam<PackCase> {};

TEST_P (PackVectors, PacksAndUnpacksBack)
{
    const auto& c = GetParam();
    EXPECT_EQ (c.packed, pack (c.plain));
    EXPECT_EQ (c.plain, unpack (c.packed));
}

// The first byte of each group carries the top bits of up to seven bytes, the first of them in bit
// 6. For 0x80, 0x01, 0xFF bits 6 and 4 are set, which gives 0x50, and the bytes follow as 0x00,
// 0x01, 0x7F. An eighth byte starts a second group.
INSTANTIATE_TEST_SUITE_P (Catalogue, PackVectors, ::testing::Values (
    PackCase { { 0x61, 0x62, 0x63 }, { 0x00, 0x61, 0x62, 0x63 } },
    PackCase { { 0x80, 0x01, 0xFF }, { 0x50, 0x00, 0x01, 0x7F } },
    PackCase { { 0x7F, 0x80 }, { 0x20, 0x7F, 0x00 } },
    PackCase { Bytes (7, 0xFF), { 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F } },
    PackCase { { 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88 },
               { 0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x40, 0x08 } },
    PackCase { { 0xD2, 0x04, 0x00, 0x00 }, { 0x40, 0x52, 0x04, 0x00, 0x00 } },
    PackCase { { 0x01, 0x01, 0x80, 0x01 }, { 0x10, 0x01, 0x01, 0x00, 0x01 } },
    PackCase { {}, {} }));

TEST (Drv8x7, ZeroCountWritesNothing)
{
    unsigned char out[2] = { 0xAA, 0xAA };
    const unsigned char in[1] = { 0x80 };
    EXPECT_EQ (0, Drv8x7Pack (out, in, 0));
    EXPECT_EQ (0, Drv8x7Unpack (out, in, 0));
    EXPECT_EQ (0xAA, out[0]);
}

TEST (Drv8x7, TrailingHighBitsByteYieldsNothing)
{
    EXPECT_EQ ((Bytes { 1, 2, 3, 4, 5, 6, 7 }), unpack ({ 0, 1, 2, 3, 4, 5, 6, 7, 0x7F }));
}

TEST (Drv8x7, UnpackKeepsDataBytesWholeAndIgnoresBit7OfHighBits)
{
    // Malformed input: a data byte with bit 7 set is taken as it is.
    EXPECT_EQ ((Bytes { 0x90, 0x01 }), unpack ({ 0x80, 0x90, 0x01 }));
}

TEST (Drv8x7, RoundTripsEveryLengthAndValue)
{
    // The fixed seed gives the same bytes in each run, so a failing length can be repeated. The
    // lengths cover full and partial last groups: 300 bytes make 43 groups and pack to 343.
    std::mt19937 random (1234);
    for (int length = 0; length <= 300; ++length)
    {
        Bytes plain (static_cast<size_t> (length));
        for (auto& b : plain)
            b = static_cast<unsigned char> (random());

        const auto packed = pack (plain);
        ASSERT_EQ (static_cast<size_t> (Drv8x7PackedSize (length)), packed.size());
        for (auto b : packed)
            ASSERT_LT (b, 0x80);
        ASSERT_EQ (plain, unpack (packed)) << "length " << length;
    }
}
