// Voxmark Updater - preset records of any content, for tests.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/SysexFrame.h"
#include "upload/Compatibility.h"
#include "upload/PresetBaseClass.h"

#include <vector>

class TestPreset final : public PresetBaseClass
{
public:
    explicit TestPreset (std::vector<unsigned char> message)
        : PresetBaseClass ("Test", "Test preset", 0), bytes (std::move (message))
    {
        codePtr = bytes.empty() ? nullptr : bytes.data();
        size = static_cast<juce::uint32> (bytes.size());
    }

    // A preset message carrying `data` as its packed payload.
    static std::vector<unsigned char> messageFor (const std::vector<unsigned char>& data)
    {
        std::vector<unsigned char> m (static_cast<size_t> (SysexFrame::overhead + Drv8x7PackedSize (static_cast<int> (data.size()))));
        m.resize (static_cast<size_t> (SysexFrame::build (m.data(), g_ModelIDs[0], SysexFrame::cmdPresetMessage,
                                                          data.data(), static_cast<int> (data.size()))));
        return m;
    }

    // A message of exactly `size` bytes: header, 7-bit filler, F7.
    static std::vector<unsigned char> messageOfSize (size_t size, unsigned char filler = 0x11)
    {
        std::vector<unsigned char> m (size, filler);
        SysexFrame::build (m.data(), g_ModelIDs[0], SysexFrame::cmdPresetMessage, nullptr, 0);
        m[SysexFrame::payloadPos] = filler;
        m.back() = SysexFrame::end;
        return m;
    }

    const std::vector<unsigned char> bytes;
};
