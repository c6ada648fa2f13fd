// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/MidiInterfaceClass.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"
#include "sim/SimulatedMidiSystem.h"
#include "tests/support/TestPreset.h"
#include "tests/support/TestWait.h"
#include "sim/VirtualAmplifier.h"

#include <gtest/gtest.h>

using Bytes = std::vector<unsigned char>;

namespace
{
    // A link connected to a virtual amplifier of the given model.
    struct Connected
    {
        explicit Connected (unsigned char model = 0x74)
            : amp (midi, model, 2000, "Amp")
        {
            amp.plug();
            EXPECT_TRUE (link.findDeviceThread (g_ModelIDs));
            EXPECT_TRUE (waitFor ([this] { return link.getDeviceSwSvnNo() == 2000; }));
            amp.clearReceived();
        }

        SimulatedMidiSystem midi { false };
        VirtualAmplifier amp;
        MidiInterfaceClass link { true, true, midi };
    };

    bool waitFinished (const BasicSysexProtocolClass& protocol)
    {
        return waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished && ! protocol.isThreadRunning(); }, 20000);
    }

    Bytes dataOfSize (size_t n)
    {
        Bytes data (n);
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<unsigned char> (i * 37 + 11);
        return data;
    }

    // Frame data (number, count, preset bytes) of an upload frame.
    Bytes frameData (const Bytes& frame)
    {
        Bytes data (frame.size());
        data.resize (static_cast<size_t> (Drv8x7Unpack (data.data(), frame.data() + 7, static_cast<int> (frame.size()) - 8)));
        return data;
    }
}

TEST (UploadProtocol, StartsWithNoUploadYet)
{
    Connected c;
    const PresetClass preset;
    BasicSysexProtocolClass protocol (&c.link, &preset);
    EXPECT_EQ (0.0, protocol.GetUpdateProgress());
    EXPECT_EQ (BasicSysexProtocolClass::noUploadYet, protocol.GetUpdateState());
}

TEST (UploadProtocol, EmbeddedPresetGoesAsOneMessageWithTheConnectedModel)
{
    for (const unsigned char model : { 0x74, 0x6C })
    {
        Connected c (model);
        const PresetClass preset;
        BasicSysexProtocolClass protocol (&c.link, &preset);

        protocol.Upload();
        ASSERT_TRUE (waitFinished (protocol));

        const auto received = c.amp.getReceived();
        ASSERT_EQ (1u, received.size());
        Bytes expected (code.begin(), code.end());
        expected[5] = model;
        EXPECT_EQ (expected, received[0].bytes);
        EXPECT_EQ (1.0, protocol.GetUpdateProgress());
        EXPECT_EQ (BasicSysexProtocolClass::stateFinished, protocol.GetUpdateState());
    }
}

TEST (UploadProtocol, ChoosesOneMessageUpTo576BytesAndFramesAbove)
{
    const struct { size_t size; size_t messages; size_t firstLength; } cases[] = {
        { 576, 1, 576 },
        { 577, 8, 84 },   // 569 packed bytes: 497 data bytes in 8 frames
    };
    for (const auto& t : cases)
    {
        Connected c;
        const TestPreset preset (TestPreset::messageOfSize (t.size));
        BasicSysexProtocolClass protocol (&c.link, &preset);
        protocol.Upload();
        ASSERT_TRUE (waitFinished (protocol));

        const auto received = c.amp.getReceived();
        ASSERT_EQ (t.messages, received.size()) << t.size;
        EXPECT_EQ (t.firstLength, received[0].bytes.size()) << t.size;
    }
}

TEST (UploadProtocol, FramePathSendsNumberedFramesAndRaisesProgressAfterEach)
{
    Connected c;
    const Bytes data = dataOfSize (432);
    // 432 bytes exceed nothing, so send them through the frame path directly.
    const TestPreset preset (TestPreset::messageFor (data));
    BasicSysexProtocolClass protocol (&c.link, &preset);

    std::vector<double> progressAtFrame;
    c.amp.setReceiveObserver ([&] (const Bytes&) { progressAtFrame.push_back (protocol.GetUpdateProgress()); });

    protocol.SendPresetInMultiplePackages();
    c.amp.setReceiveObserver (nullptr);

    const auto received = c.amp.getReceived();
    ASSERT_EQ (7u, received.size());

    Bytes joined;
    for (size_t i = 0; i < received.size(); ++i)
    {
        const auto& f = received[i].bytes;
        EXPECT_EQ (i < 6 ? 84u : 66u, f.size());
        EXPECT_EQ ((Bytes { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1],
                            SysexFrame::manufacturerId[2], 0x00, 0x74, 0x28 }),
                   Bytes (f.begin(), f.begin() + 7));
        EXPECT_EQ (0xF7, f.back());

        const auto d = frameData (f);
        ASSERT_GE (d.size(), 2u);
        EXPECT_EQ (i + 1, d[0]);
        EXPECT_EQ (7, d[1]);
        EXPECT_EQ (i < 6 ? 64u : 48u, d.size() - 2);
        joined.insert (joined.end(), d.begin() + 2, d.end());

        EXPECT_EQ (static_cast<double> (i) / 7.0, progressAtFrame[i]) << "before frame " << i + 1;
        if (i > 0)
        {
            EXPECT_GE (received[i].timeMs - received[i - 1].timeMs, 20.0);
        }
    }
    EXPECT_EQ (data, joined);
    EXPECT_EQ (1.0, protocol.GetUpdateProgress());
}

TEST (UploadProtocol, FrameCountFollowsTheDataLength)
{
    const struct { size_t dataSize; std::vector<size_t> perFrame; } cases[] = {
        { 64, { 64 } },
        { 65, { 64, 1 } },
        { 0, {} },
    };
    for (const auto& t : cases)
    {
        Connected c;
        const TestPreset preset (TestPreset::messageFor (dataOfSize (t.dataSize)));
        BasicSysexProtocolClass protocol (&c.link, &preset);
        protocol.SendPresetInMultiplePackages();

        const auto received = c.amp.getReceived();
        ASSERT_EQ (t.perFrame.size(), received.size()) << t.dataSize;
        for (size_t i = 0; i < received.size(); ++i)
            EXPECT_EQ (t.perFrame[i], frameData (received[i].bytes).size() - 2);
        EXPECT_EQ (t.perFrame.empty() ? 0.0 : 1.0, protocol.GetUpdateProgress());
    }
}

TEST (UploadProtocol, OneKilobytePresetTravelsWholeOnTheFramePath)
{
    Connected c;
    const Bytes data = dataOfSize (1024);
    const TestPreset preset (TestPreset::messageFor (data));
    ASSERT_GT (preset.getSize(), 576u);
    BasicSysexProtocolClass protocol (&c.link, &preset);

    protocol.Upload();
    protocol.Upload();   // ignored while the first runs
    ASSERT_TRUE (waitFinished (protocol));

    const auto received = c.amp.getReceived();
    ASSERT_EQ (16u, received.size());
    Bytes joined;
    for (const auto& r : received)
    {
        const auto d = frameData (r.bytes);
        joined.insert (joined.end(), d.begin() + 2, d.end());
    }
    EXPECT_EQ (data, joined);
}

TEST (UploadProtocol, OneMessageCopyEndsAtTheFirstStoredF7)
{
    Connected c;
    Bytes message = TestPreset::messageOfSize (200);
    message[100] = 0xF7;
    const TestPreset preset (message);
    BasicSysexProtocolClass protocol (&c.link, &preset);
    protocol.Upload();
    ASSERT_TRUE (waitFinished (protocol));

    const auto received = c.amp.getReceived();
    ASSERT_EQ (1u, received.size());
    Bytes expected (message.begin(), message.begin() + 101);
    expected[5] = 0x74;
    EXPECT_EQ (expected, received[0].bytes);
}

TEST (UploadProtocol, StoredF7AtTheModelPositionEndsTheCopyAfterTheModel)
{
    Connected c;
    Bytes message = TestPreset::messageOfSize (50);
    message[5] = 0xF7;
    const TestPreset preset (message);
    BasicSysexProtocolClass protocol (&c.link, &preset);
    protocol.SendPresetInOnePackage();

    const auto received = c.amp.getReceived();
    ASSERT_EQ (1u, received.size());
    Bytes expected (message.begin(), message.begin() + 6);
    expected[5] = 0x74;
    EXPECT_EQ (expected, received[0].bytes);
}

TEST (UploadProtocol, RefusedMessagesSendNothingAndStillFinish)
{
    Bytes notSysex = TestPreset::messageOfSize (100);
    notSysex[0] = 0x90;

    // Data that would unpack to more than 8192 bytes: 9364 packed bytes make 8193.
    Bytes tooMuch = TestPreset::messageOfSize (9364 + 8);

    for (const auto& message : { notSysex, tooMuch })
    {
        Connected c;
        const TestPreset preset (message);
        BasicSysexProtocolClass protocol (&c.link, &preset);
        protocol.Upload();
        ASSERT_TRUE (waitFinished (protocol));
        EXPECT_TRUE (c.amp.getReceived().empty());
        EXPECT_EQ (0.0, protocol.GetUpdateProgress());
        EXPECT_EQ (BasicSysexProtocolClass::stateFinished, protocol.GetUpdateState());
    }
}

TEST (UploadProtocol, FullDataBufferMakes128Frames)
{
    Connected c;
    const TestPreset preset (TestPreset::messageOfSize (9363 + 8));   // 8192 data bytes
    BasicSysexProtocolClass protocol (&c.link, &preset);
    protocol.SendPresetInMultiplePackages();

    const auto received = c.amp.getReceived();
    ASSERT_EQ (128u, received.size());
    const auto last = frameData (received.back().bytes);
    EXPECT_EQ (128, last[0]);
    EXPECT_EQ (128, last[1]);
    EXPECT_EQ (66u, last.size());
}

TEST (UploadProtocol, OneMessageLongerThanItsBufferIsNotSent)
{
    Connected c;
    const TestPreset preset (TestPreset::messageOfSize (3000));
    BasicSysexProtocolClass protocol (&c.link, &preset);
    protocol.SendPresetInOnePackage();
    EXPECT_TRUE (c.amp.getReceived().empty());
    EXPECT_EQ (0.0, protocol.GetUpdateProgress());
}

TEST (UploadProtocol, UploadWhileNotConnectedChangesNothing)
{
    SimulatedMidiSystem midi (false);
    MidiInterfaceClass link (true, true, midi);
    const PresetClass preset;
    BasicSysexProtocolClass protocol (&link, &preset);

    protocol.Upload();
    EXPECT_FALSE (protocol.isThreadRunning());
    EXPECT_EQ (0.0, protocol.GetUpdateProgress());
    EXPECT_EQ (BasicSysexProtocolClass::noUploadYet, protocol.GetUpdateState());

    protocol.Stop();   // no thread: returns
    EXPECT_FALSE (protocol.isThreadRunning());
}

TEST (UploadProtocol, StopWaitsForTheRunningUploadToEnd)
{
    Connected c;
    const TestPreset preset (TestPreset::messageFor (dataOfSize (640)));
    BasicSysexProtocolClass protocol (&c.link, &preset);
    protocol.Upload();
    protocol.Stop();

    EXPECT_FALSE (protocol.isThreadRunning());
    EXPECT_EQ (BasicSysexProtocolClass::stateFinished, protocol.GetUpdateState());
    EXPECT_EQ (10u, c.amp.getReceived().size());   // it ran to its end
}

TEST (UploadProtocol, DestructionLetsARunningUploadFinish)
{
    Connected c;
    const TestPreset preset (TestPreset::messageFor (dataOfSize (640)));
    {
        BasicSysexProtocolClass protocol (&c.link, &preset);
        protocol.Upload();
    }
    EXPECT_EQ (10u, c.amp.getReceived().size());
}

TEST (UploadProtocol, UndoSendsTheToggleOnlyWhileConnected)
{
    Connected c (0x6C);
    const PresetClass preset;
    BasicSysexProtocolClass protocol (&c.link, &preset);

    protocol.Undo();
    protocol.Undo();
    const auto received = c.amp.getReceived();
    ASSERT_EQ (2u, received.size());
    EXPECT_EQ ((Bytes { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1],
                        SysexFrame::manufacturerId[2], 0x00, 0x6C, 0x16, 0xF7 }), received[1].bytes);

}

TEST (UploadProtocol, UndoSendsNothingWhileNotConnectedEvenWithAnOutputOpen)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (amp.waitForReceived (2, 10000));   // being probed: its port is open

    const PresetClass preset;
    BasicSysexProtocolClass protocol (&link, &preset);
    protocol.Undo();
    EXPECT_FALSE (link.IsConnected());
    for (const auto& r : amp.getReceived())
        EXPECT_EQ (SysexFrame::cmdSwVersionRequest, r.bytes[6]);
}

TEST (UploadProtocol, AmplifierUnpluggedMidUploadEndsUndelivered)
{
    Connected c;
    const TestPreset preset (TestPreset::messageFor (dataOfSize (1024)));
    BasicSysexProtocolClass protocol (&c.link, &preset);

    protocol.Upload();
    ASSERT_TRUE (c.amp.waitForReceived (3, 10000));
    c.amp.unplug();

    ASSERT_TRUE (waitFinished (protocol));
    EXPECT_LT (protocol.GetUpdateProgress(), 1.0);
    EXPECT_FALSE (protocol.WasDelivered());
    EXPECT_LT (c.amp.getReceived().size(), 16u);
}
