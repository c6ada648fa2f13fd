// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Drv8x7.h"
#include "link/SysexFrame.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <gtest/gtest.h>
#include <vector>

// Pins the embedded preset byte by byte: its frame, its packed payload, its names and the model
// list it is matched against. The tests share no state, each building its own record, so a changed
// preset shows up as separate failures.
TEST (Preset, EmbeddedMessageIsOneFrameOfTheLinkLayout)
{
    const PresetClass preset;
    // Asserted first because the checks below index up to m[501].
    ASSERT_EQ (502u, preset.getSize());
    const unsigned char* m = preset.getCodePtr();
    ASSERT_EQ (code.data(), m);

    EXPECT_EQ (0xF0, m[0]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (SysexFrame::manufacturerId[i], m[1 + i]);
    EXPECT_EQ (0x00, m[4]);
    EXPECT_EQ (0x6C, m[5]);
    EXPECT_EQ (0x02, m[6]);
    EXPECT_EQ (0xF7, m[501]);
    // Inside a SysEx frame a byte of 0x80 or above would be read as a status byte and break the
    // message.
    for (int i = 1; i <= 500; ++i)
        ASSERT_LT (m[i], 0x80) << "position " << i;
}

TEST (Preset, PayloadUnpacksTo432BytesThatPackBackToTheStoredBytes)
{
    const PresetClass preset;
    const unsigned char* payload = preset.getCodePtr() + 7;
    // Seven bytes precede the payload and 0xF7 follows it: 502 - 8 = 494.
    const int packedCount = static_cast<int> (preset.getSize()) - 8;
    ASSERT_EQ (494, packedCount);

    std::vector<unsigned char> data (1024);
    // Seven data bytes take eight packed ones: 432 is 61 groups of 7 plus 5, giving 488 + 6 = 494.
    ASSERT_EQ (432, Drv8x7Unpack (data.data(), payload, packedCount));

    std::vector<unsigned char> repacked (1024);
    ASSERT_EQ (494, Drv8x7Pack (repacked.data(), data.data(), 432));
    EXPECT_EQ (std::vector<unsigned char> (payload, payload + 494),
               std::vector<unsigned char> (repacked.begin(), repacked.begin() + 494));

    // The data uses high bits, so the packing is really exercised.
    int highBytes = 0;
    for (int i = 0; i < 432; ++i)
        highBytes += data[static_cast<size_t> (i)] >= 0x80 ? 1 : 0;
    EXPECT_GT (highBytes, 100);
}

TEST (Preset, NamesAndRevision)
{
    const PresetClass preset;
    EXPECT_EQ (juce::String ("RX370"), preset.getProduct());
    EXPECT_EQ (juce::String ("Brightwell"), preset.getPresetName());
    EXPECT_EQ (1758, preset.getRevision());
}

TEST (Preset, BaseRecordAloneHasNoMessage)
{
    const PresetBaseClass base ("P", "N", 7);
    EXPECT_EQ (nullptr, base.getCodePtr());
    EXPECT_EQ (0u, base.getSize());
}

TEST (Compatibility, ModelListAndMinimum)
{
    const Compatibility c;
    EXPECT_EQ (g_ModelIDs, c.modelIDs);
    // The same model byte that the embedded frame carries at position 5.
    EXPECT_EQ (0x6C, c.modelIDs[0]);
    EXPECT_EQ (0x74, c.modelIDs[1]);
    EXPECT_EQ (0x00, c.modelIDs[2]);
    EXPECT_EQ (1950, c.minSwSvnNo);
}
