// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SysexFrame.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace
{
    constexpr unsigned char m0 = SysexFrame::manufacturerId[0];
    constexpr unsigned char m1 = SysexFrame::manufacturerId[1];
    constexpr unsigned char m2 = SysexFrame::manufacturerId[2];

    Bytes build (unsigned char model, unsigned char command, const Bytes& payload)
    {
        Bytes frame (2048, 0xEE);
        const int n = SysexFrame::build (frame.data(), model, command, payload.data(),
                                         static_cast<int> (payload.size()));
        EXPECT_EQ (0xEE, frame[static_cast<size_t> (n)]) << "wrote past the frame";
        frame.resize (static_cast<size_t> (n));
        return frame;
    }

    // 1023 bytes of 0x80: 146 full groups (7F and seven zeros), then 40 00.
    Bytes largestFrame()
    {
        Bytes frame { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x30 };
        for (int group = 0; group < 146; ++group)
            frame.insert (frame.end(), { 0x7F, 0, 0, 0, 0, 0, 0, 0 });
        frame.insert (frame.end(), { 0x40, 0x00, 0xF7 });
        return frame;
    }
}

struct FrameCase
{
    const char* name;
    unsigned char model;
    unsigned char command;
    Bytes payload;
    Bytes frame;

    friend std::ostream& operator<< (std::ostream& os, const FrameCase& c)   { return os << c.name; }
};

class SysexFrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P (SysexFrameTable, BuildsTheWholeFrameAndNothingMore)
{
    const auto& c = GetParam();
    EXPECT_EQ (c.frame, build (c.model, c.command, c.payload));
}

TEST_P (SysexFrameTable, HeaderIsFoundOnlyWhenAllFiveHeaderBytesAreThere)
{
    const auto& frame = GetParam().frame;

    // The whole frame is there, so a read past the size would find the header.
    for (size_t n = 0; n <= frame.size(); ++n)
        EXPECT_EQ (n >= 5, SysexFrame::hasOurHeader (frame.data(), n)) << n << " bytes";
}

INSTANTIATE_TEST_SUITE_P (Catalogue, SysexFrameTable, ::testing::Values (
    // The A/B toggle: no payload, the smallest frame.
    FrameCase { "Toggle", 0x6C, 0x16, {},
                { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x16, 0xF7 } },
    // The software-number request: the same shape with command 03.
    FrameCase { "Request", 0x74, 0x03, {},
                { 0xF0, m0, m1, m2, 0x00, 0x74, 0x03, 0xF7 } },
    // Upload frame 1 of 1 carrying 80 01: one high bit, in the third data byte.
    FrameCase { "UploadFrame", 0x74, 0x28, { 0x01, 0x01, 0x80, 0x01 },
                { 0xF0, m0, m1, m2, 0x00, 0x74, 0x28, 0x10, 0x01, 0x01, 0x00, 0x01, 0xF7 } },
    // The software-number reply for 1234 (D2 04 00 00): thirteen bytes.
    FrameCase { "SoftwareReply", 0x6C, 0x04, { 0xD2, 0x04, 0x00, 0x00 },
                { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x04, 0x40, 0x52, 0x04, 0x00, 0x00, 0xF7 } },
    // The largest payload, 1023 bytes with the high bit set: 1178 bytes in all.
    FrameCase { "LargestPayload", 0x6C, 0x30, Bytes (1023, 0x80), largestFrame() }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SysexFrame, ManufacturerIdentifierIsThreeSevenBitBytes)
{
    for (auto b : SysexFrame::manufacturerId)
        EXPECT_LT (b, 0x80);
}

TEST (SysexFrame, EveryHeaderByteIsChecked)
{
    const Bytes header { 0xF0, m0, m1, m2, 0x00 };
    ASSERT_TRUE (SysexFrame::hasOurHeader (header.data(), header.size()));

    for (size_t i = 0; i < header.size(); ++i)
    {
        auto wrong = header;
        wrong[i] ^= 0x01;   // F1, another maker's byte, device 01
        EXPECT_FALSE (SysexFrame::hasOurHeader (wrong.data(), wrong.size())) << "byte " << i;
    }
}

TEST (SysexFrame, SoftwareReplyIsBuiltOnceAndReadOnlyWhole)
{
    const Bytes expected { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x04, 0x40, 0x52, 0x04, 0x00, 0x00, 0xF7 };
    Bytes reply (SysexFrame::swReplySize);
    ASSERT_EQ (SysexFrame::swReplySize, SysexFrame::buildSwReply (reply.data(), 0x6C, 1234));
    EXPECT_EQ (expected, reply);

    int32_t number = 0;
    ASSERT_TRUE (SysexFrame::readSwReply (reply.data(), reply.size(), number));
    EXPECT_EQ (1234, number);

    // Truncated replies are not read, and leave the number as it was. The
    // whole reply is there, so a read past the size would find it.
    for (size_t n = 0; n < reply.size(); ++n)
    {
        number = -7;
        EXPECT_FALSE (SysexFrame::readSwReply (reply.data(), n, number)) << n << " bytes";
        EXPECT_EQ (-7, number) << n << " bytes";
    }
}

TEST (SysexFrame, SoftwareRequestIsExactlyTheEightByteFrame)
{
    const Bytes request { 0xF0, m0, m1, m2, 0x00, 0x74, 0x03, 0xF7 };
    EXPECT_TRUE (SysexFrame::isSwRequest (request.data(), request.size()));

    for (size_t n = 0; n < request.size(); ++n)
        EXPECT_FALSE (SysexFrame::isSwRequest (request.data(), n)) << n << " bytes";

    auto longer = request;
    longer.insert (longer.end() - 1, 0x00);
    EXPECT_FALSE (SysexFrame::isSwRequest (longer.data(), longer.size()));
}
