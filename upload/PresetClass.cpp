// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/PresetClass.h"

#include "link/SysexFrame.h"
#include "upload/Compatibility.h"

namespace
{
    constexpr int presetDataSize = 432;

    // The preset data: the name "Brightwell" padded with blanks to 16 bytes,
    // then 416 bytes from a xorshift32 generator seeded with 0x1758 (low
    // byte of each state). Deterministic, and covering all byte values so
    // that every bit of the packing is used.
    constexpr std::array<unsigned char, presetDataSize> makePresetData()
    {
        std::array<unsigned char, presetDataSize> data {};
        const char name[] = "Brightwell";
        for (int i = 0; i < 16; ++i)
            data[static_cast<size_t> (i)] = static_cast<unsigned char> (i < 10 ? name[i] : ' ');

        juce::uint32 state = 0x1758;
        for (size_t i = 16; i < data.size(); ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            data[i] = static_cast<unsigned char> (state);
        }
        return data;
    }

    constexpr std::array<unsigned char, presetMessageSize> makePresetMessage()
    {
        const auto data = makePresetData();
        std::array<unsigned char, presetMessageSize> message {};
        SysexFrame::build (message.data(), g_ModelIDs[0], SysexFrame::cmdPresetMessage, data.data(), presetDataSize);
        return message;
    }

    static_assert (SysexFrame::overhead + Drv8x7PackedSize (presetDataSize) == presetMessageSize);
}

// Built while compiling; the message is constant program data.
const std::array<unsigned char, presetMessageSize> code = makePresetMessage();

PresetClass::PresetClass()
    : PresetBaseClass ("RX370", "Brightwell", 1758)
{
    codePtr = code.data();
    size = presetMessageSize;
}
