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
#include <functional>
#include <ostream>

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
            EXPECT_TRUE (waitFor ([this] { return link.IsConnected() && link.getDeviceSwSvnNo() == 2000; }));
            amp.clearReceived();
        }

        // What the amplifier received, without the software-number request
        // that ends every upload.
        std::vector<Bytes> presetMessages() const
        {
            std::vector<Bytes> result;
            for (const auto& r : amp.getReceived())
                if (! SysexFrame::isSwRequest (r.bytes.data(), r.bytes.size()))
                    result.push_back (r.bytes);
            return result;
        }

        SimulatedMidiSystem midi { false };
        VirtualAmplifier amp;
        MidiInterfaceClass link { true, true, midi };
    };

    Bytes requestFor (unsigned char model)
    {
        return VirtualAmplifier::makeFrame (model, SysexFrame::cmdSwVersionRequest, {});
    }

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

    // Our frames with `command` that `amp` received.
    size_t ownFrames (const VirtualAmplifier& amp, unsigned char command)
    {
        size_t n = 0;
        for (const auto& r : amp.getReceived())
            n += SysexFrame::isOwnMessage (r.bytes.data(), r.bytes.size()) && r.bytes[SysexFrame::commandPos] == command;
        return n;
    }

    Bytes withByte (Bytes message, size_t position, unsigned char value)
    {
        message[position] = value;
        return message;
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

        // The preset, then the request whose answer makes it delivered.
        const auto received = c.amp.getReceived();
        ASSERT_EQ (2u, received.size());
        Bytes expected (code.begin(), code.end());
        expected[5] = model;
        EXPECT_EQ (expected, received[0].bytes);
        EXPECT_EQ (requestFor (model), received[1].bytes);
        EXPECT_EQ (1.0, protocol.GetUpdateProgress());
        EXPECT_EQ (BasicSysexProtocolClass::stateFinished, protocol.GetUpdateState());
        EXPECT_TRUE (protocol.WasDelivered());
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

// How a stored message goes out.
enum class Path
{
    upload,       // Upload(): one message up to 576 bytes, frames above, on its thread
    oneMessage,   // SendPresetInOnePackage() called directly
    frames        // SendPresetInMultiplePackages() called directly
};

struct SentCase
{
    const char* name;
    Bytes message;          // as stored in the preset record
    Path path;
    size_t messages;        // messages that reach the amplifier
    size_t sentLength;      // sent as one message: its length, a prefix of the stored message; else 0
    size_t lastFrameData;   // sent as frames: data bytes in the last frame (64 in the others)

    friend std::ostream& operator<< (std::ostream& os, const SentCase& c)   { return os << c.name; }
};

class UploadProtocolSent : public ::testing::TestWithParam<SentCase> {};

TEST_P (UploadProtocolSent, StoredMessageGoesOutAsExpected)
{
    const auto& c = GetParam();
    Connected con;
    const TestPreset preset (c.message);
    BasicSysexProtocolClass protocol (&con.link, &preset);

    switch (c.path)
    {
        case Path::upload:
            protocol.Upload();
            ASSERT_TRUE (waitFinished (protocol));
            break;
        case Path::oneMessage:  protocol.SendPresetInOnePackage(); break;
        case Path::frames:      protocol.SendPresetInMultiplePackages(); break;
    }

    const auto all = con.amp.getReceived();
    const auto received = con.presetMessages();
    ASSERT_EQ (c.messages, received.size());
    EXPECT_EQ (c.messages == 0 ? 0.0 : 1.0, protocol.GetUpdateProgress());

    if (c.path == Path::upload)
    {
        EXPECT_EQ (BasicSysexProtocolClass::stateFinished, protocol.GetUpdateState());
        // Something sent ends with one request, answered: delivered.
        // Nothing sent asks nothing and is not delivered.
        EXPECT_EQ (c.messages > 0 ? c.messages + 1 : 0u, all.size());
        if (c.messages > 0)
        {
            EXPECT_EQ (requestFor (0x74), all.back().bytes);
        }
        EXPECT_EQ (c.messages > 0, protocol.WasDelivered());
    }

    if (c.sentLength > 0)
    {
        // The stored bytes, with the connected model put in.
        Bytes expected (c.message.begin(), c.message.begin() + static_cast<std::ptrdiff_t> (c.sentLength));
        expected[5] = 0x74;
        EXPECT_EQ (expected, received[0]);
    }
    else if (c.messages > 0)
    {
        // Frames numbered 1..n of n, whose data joined is the stored data.
        Bytes joined;
        for (size_t i = 0; i < received.size(); ++i)
        {
            const auto d = frameData (received[i]);
            ASSERT_GE (d.size(), 2u);
            EXPECT_EQ (i + 1, d[0]) << "frame " << i + 1;
            EXPECT_EQ (c.messages, d[1]) << "frame " << i + 1;
            EXPECT_EQ (i + 1 < received.size() ? 64u : c.lastFrameData, d.size() - 2) << "frame " << i + 1;
            joined.insert (joined.end(), d.begin() + 2, d.end());
        }
        EXPECT_EQ (frameData (c.message), joined);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, UploadProtocolSent, ::testing::Values (
    // Sizes.
    // The longest message that Upload sends whole.
    SentCase { "Whole576", TestPreset::messageOfSize (576), Path::upload, 1, 576, 0 },
    // One byte more goes as frames: 569 packed bytes hold 497 data bytes, 8 frames.
    SentCase { "Framed577", TestPreset::messageOfSize (577), Path::upload, 8, 0, 49 },
    // One kilobyte of data, whole, in 16 full frames.
    SentCase { "Framed1024Data", TestPreset::messageFor (dataOfSize (1024)), Path::upload, 16, 0, 64 },
    // Exactly one full frame.
    SentCase { "Frames64Data", TestPreset::messageFor (dataOfSize (64)), Path::frames, 1, 0, 64 },
    // One data byte more opens a second frame.
    SentCase { "Frames65Data", TestPreset::messageFor (dataOfSize (65)), Path::frames, 2, 0, 1 },
    // No data, no frame, and the progress stays at 0.
    SentCase { "FramesNoData", TestPreset::messageFor ({}), Path::frames, 0, 0, 0 },
    // The full data buffer: 9363 packed bytes make 8192 data bytes, 128 frames.
    SentCase { "Frames8192Data", TestPreset::messageOfSize (9363 + 8), Path::frames, 128, 0, 64 },
    // A message that fills the one-message buffer exactly still goes.
    SentCase { "OneMessage2048", TestPreset::messageOfSize (2048), Path::oneMessage, 1, 2048, 0 },

    // Refusals: nothing sent; an Upload still finishes.
    // Not a system-exclusive message.
    SentCase { "RefusedNotSysex", withByte (TestPreset::messageOfSize (100), 0, 0x90), Path::upload, 0, 0, 0 },
    // A record without a message.
    SentCase { "RefusedNoMessage", {}, Path::upload, 0, 0, 0 },
    // 9364 packed bytes would unpack to 8193 data bytes, one more than the buffer.
    SentCase { "RefusedTooMuchData", TestPreset::messageOfSize (9364 + 8), Path::upload, 0, 0, 0 },
    // One message longer than its buffer, by one byte and by far.
    SentCase { "RefusedOneMessage2049", TestPreset::messageOfSize (2049), Path::oneMessage, 0, 0, 0 },
    SentCase { "RefusedOneMessage3000", TestPreset::messageOfSize (3000), Path::oneMessage, 0, 0, 0 },

    // Copy stops: one message ends at the first stored F7.
    // An F7 inside the payload.
    SentCase { "StopAtF7", withByte (TestPreset::messageOfSize (200), 100, 0xF7), Path::upload, 1, 101, 0 },
    // An F7 at the model position: the model is still put in, and the copy ends there.
    SentCase { "StopAtF7OnTheModel", withByte (TestPreset::messageOfSize (50), 5, 0xF7), Path::oneMessage, 1, 6, 0 },
    // An early F7 lets a message longer than the buffer go.
    SentCase { "StopAtF7Before2048", withByte (TestPreset::messageOfSize (3000), 100, 0xF7), Path::oneMessage, 1, 101, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (UploadProtocol, SecondUploadWhileOneRunsIsIgnored)
{
    Connected c;
    const TestPreset preset (TestPreset::messageFor (dataOfSize (1024)));
    BasicSysexProtocolClass protocol (&c.link, &preset);

    protocol.Upload();
    protocol.Upload();
    ASSERT_TRUE (waitFinished (protocol));
    EXPECT_EQ (16u, c.presetMessages().size());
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
    EXPECT_EQ (10u, c.presetMessages().size());   // it ran to its end
}

TEST (UploadProtocol, DestructionLetsARunningUploadFinish)
{
    Connected c;
    const TestPreset preset (TestPreset::messageFor (dataOfSize (640)));
    {
        BasicSysexProtocolClass protocol (&c.link, &preset);
        protocol.Upload();
    }
    EXPECT_EQ (10u, c.presetMessages().size());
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
    // Requests, and the link's loop checks (not frames of ours), only.
    for (const auto& r : amp.getReceived())
        if (SysexFrame::isOwnMessage (r.bytes.data(), r.bytes.size()))
        {
            EXPECT_EQ (SysexFrame::cmdSwVersionRequest, r.bytes[SysexFrame::commandPos]);
        }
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

// A start names its connection: for one that ended, with another amplifier
// connected in its place, it is refused and nothing goes to anyone; the
// connection of the moment is served.
TEST (UploadProtocol, StartsOnlyOnTheConnectionItNames)
{
    Connected c;
    const int first = c.link.getConnectionSerial();
    VirtualAmplifier second (c.midi, 0x74, 1949, "Second Amp");
    c.amp.unplug();
    second.plug();
    ASSERT_TRUE (waitFor ([&] { return c.link.IsConnected() && c.link.getConnectionSerial() != first; }, 20000));
    const int now = c.link.getConnectionSerial();
    second.clearReceived();

    const PresetClass preset;
    BasicSysexProtocolClass protocol (&c.link, &preset);
    // Our frames other than requests.
    const auto sent = [] (const VirtualAmplifier& amp) {
        size_t n = 0;
        for (const auto& r : amp.getReceived())
            n += SysexFrame::isOwnMessage (r.bytes.data(), r.bytes.size()) && ! SysexFrame::isSwRequest (r.bytes.data(), r.bytes.size());
        return n;
    };

    const struct
    {
        const char* what;
        std::function<bool()> start;
    } refused[] = {
        { "upload on the ended connection", [&] { return protocol.StartUpload (first); } },
        { "toggle on the ended connection", [&] { return protocol.Toggle (first); } },
        { "upload on no connection", [&] { return protocol.StartUpload (0); } },
        { "toggle on a connection still to come", [&] { return protocol.Toggle (now + 1); } },
    };
    for (const auto& r : refused)
    {
        EXPECT_FALSE (r.start()) << r.what;
        protocol.Stop();   // anything started has ended before the bytes are looked at
        EXPECT_EQ (0u, sent (second)) << r.what;
        EXPECT_EQ (0u, sent (c.amp)) << r.what;
    }
    EXPECT_EQ (BasicSysexProtocolClass::noUploadYet, protocol.GetUpdateState());
    EXPECT_EQ (BasicSysexProtocolClass::noToggleYet, protocol.GetToggleState());

    ASSERT_TRUE (protocol.StartUpload (now));
    ASSERT_TRUE (waitFinished (protocol));
    EXPECT_TRUE (protocol.WasDelivered());
    EXPECT_EQ (1u, ownFrames (second, SysexFrame::cmdPresetMessage));

    ASSERT_TRUE (protocol.Toggle (now));
    ASSERT_TRUE (waitFor ([&] { return protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting
                                       && ! protocol.isThreadRunning(); }, 20000));
    EXPECT_EQ (BasicSysexProtocolClass::toggleAnswered, protocol.GetToggleState());
    EXPECT_EQ (1u, ownFrames (second, SysexFrame::cmdAbToggle));
    EXPECT_EQ (0u, sent (c.amp));
}

// A result is news the moment it is seen: the next toggle or upload starts
// right then, though the thread that published it may not have ended yet.
TEST (UploadProtocol, StartsAgainAsSoonAsTheLastResultIsSeen)
{
    Connected c;
    const PresetClass preset;
    BasicSysexProtocolClass protocol (&c.link, &preset);
    const auto toggleSeen = [&] { return protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting; };

    for (int i = 1; i <= 20; ++i)
    {
        ASSERT_TRUE (protocol.Toggle()) << "toggle " << i;
        ASSERT_TRUE (waitFor (toggleSeen, 20000));
        EXPECT_EQ (BasicSysexProtocolClass::toggleAnswered, protocol.GetToggleState()) << "toggle " << i;
    }
    ASSERT_TRUE (protocol.StartUpload (c.link.getConnectionSerial()));
    ASSERT_TRUE (waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished; }, 20000));
    EXPECT_TRUE (protocol.WasDelivered());
    ASSERT_TRUE (protocol.Toggle()) << "toggle right after the upload";
    ASSERT_TRUE (waitFor (toggleSeen, 20000));
    EXPECT_EQ (21u, ownFrames (c.amp, SysexFrame::cmdAbToggle));
}
