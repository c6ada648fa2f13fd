// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SysexFrame.h"

#include <gtest/gtest.h>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace
{
    Bytes build (unsigned char model, unsigned char command, const Bytes& payload)
    {
        Bytes frame (2048, 0xEE);
        const int n = SysexFrame::build (frame.data(), model, command, payload.data(),
                                         static_cast<int> (payload.size()));
        EXPECT_EQ (0xEE, frame[static_cast<size_t> (n)]);
        frame.resize (static_cast<size_t> (n));
        return frame;
    }

    const unsigned char m0 = SysexFrame::manufacturerId[0];
    const unsigned char m1 = SysexFrame::manufacturerId[1];
    const unsigned char m2 = SysexFrame::manufacturerId[2];
}

TEST (SysexFrame, ManufacturerIdentifierIsThreeSevenBitBytes)
{
    for (auto b : SysexFrame::manufacturerId)
        EXPECT_LT (b, 0x80);
}

TEST (SysexFrame, ToggleWithoutPayloadIsEightBytes)
{
    EXPECT_EQ ((Bytes { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x16, 0xF7 }), build (0x6C, 0x16, {}));
}

TEST (SysexFrame, UploadFrameOneOfOne)
{
    EXPECT_EQ ((Bytes { 0xF0, m0, m1, m2, 0x00, 0x74, 0x28, 0x10, 0x01, 0x01, 0x00, 0x01, 0xF7 }),
               build (0x74, 0x28, { 0x01, 0x01, 0x80, 0x01 }));
}

TEST (SysexFrame, SoftwareReplyIsThirteenBytes)
{
    const auto frame = build (0x6C, 0x04, { 0xD2, 0x04, 0x00, 0x00 });
    EXPECT_EQ ((Bytes { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x04, 0x40, 0x52, 0x04, 0x00, 0x00, 0xF7 }), frame);
}

TEST (SysexFrame, LargestPayloadMakesAFrameOf1178Bytes)
{
    EXPECT_EQ (1178u, build (0x6C, 0x30, Bytes (1023, 0x80)).size());
}

TEST (SysexFrame, HeaderTestReadsNothingPastTheSize)
{
    const unsigned char ok[] = { 0xF0, m0, m1, m2, 0x00 };
    EXPECT_TRUE (SysexFrame::hasOurHeader (ok, 5));
    EXPECT_FALSE (SysexFrame::hasOurHeader (ok, 4));
    const unsigned char wrongDevice[] = { 0xF0, m0, m1, m2, 0x01 };
    EXPECT_FALSE (SysexFrame::hasOurHeader (wrongDevice, 5));
}
