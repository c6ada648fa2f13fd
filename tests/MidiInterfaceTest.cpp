// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/JuceMidiPortSystem.h"
#include "link/MidiInterfaceClass.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "tests/support/TestWait.h"
#include "sim/VirtualAmplifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using Bytes = std::vector<unsigned char>;
using Event = SimulatedMidiSystem::Event;

namespace
{
    const unsigned char models[] = { 0x6C, 0x74, 0x00 };
    const unsigned char m0 = SysexFrame::manufacturerId[0];
    const unsigned char m1 = SysexFrame::manufacturerId[1];
    const unsigned char m2 = SysexFrame::manufacturerId[2];

    Bytes frame (unsigned char model, unsigned char command, const Bytes& payload = {})
    {
        return VirtualAmplifier::makeFrame (model, command, payload);
    }

    Bytes reply (unsigned char model, int number)
    {
        const auto n = static_cast<uint32_t> (number);
        return frame (model, 0x04, { static_cast<unsigned char> (n), static_cast<unsigned char> (n >> 8),
                                     static_cast<unsigned char> (n >> 16), static_cast<unsigned char> (n >> 24) });
    }

    void feed (MidiInterfaceClass& link, const Bytes& bytes)
    {
        link.handleIncomingBytes (bytes.data(), bytes.size());
    }

    // Sends, opens and closes as short strings, in the order the ports saw them.
    std::vector<std::string> probeLog (const std::vector<Event>& events)
    {
        std::vector<std::string> log;
        for (const auto& e : events)
        {
            const auto port = e.port.toStdString();
            switch (e.kind)
            {
                case Event::openOutput: log.push_back ("out " + port); break;
                case Event::openInput:  log.push_back ("in " + port); break;
                case Event::send:
                    // The loop check carries the link's tag: named, not spelt out.
                    if (e.bytes.size() > 6 && e.bytes[1] == 0x7E && e.bytes[4] == 0x02)
                        log.push_back ("check " + port);
                    else
                        log.push_back ("tx " + port + " " + juce::String::toHexString (e.bytes.data(), (int) e.bytes.size()).toStdString());
                    break;
                case Event::startInput:
                case Event::closeInput:
                case Event::closeOutput:
                    break;
            }
        }
        return log;
    }

    std::string request (unsigned char model)
    {
        const auto f = frame (model, 0x03);
        return juce::String::toHexString (f.data(), (int) f.size()).toStdString();
    }

    // A link connected to an amplifier (model 0x74, software number 2000) on a
    // MIDI system without a loopback. Frames fed to its input handler arrive
    // as if on the connected input.
    struct ConnectedLink
    {
        SimulatedMidiSystem midi { false };
        VirtualAmplifier amp { midi, 0x74, 2000, "Amp" };
        MidiInterfaceClass link { true, true, midi };

        ConnectedLink()
        {
            amp.plug();
            EXPECT_TRUE (link.findDeviceThread (models));
            EXPECT_TRUE (waitFor ([this] { return link.IsConnected(); }));
        }
    };
}

//==============================================================================
// What a frame on the connected input changes: the software number (replies),
// the queue (other frames from the amplifier) and the model (both).
struct RecognitionCase
{
    const char* name;
    Bytes message;
    int number;
    int queued;
    unsigned char model;
};

class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P (Recognition, OnlyFramesFromAnAcceptedAmplifierCount)
{
    ConnectedLink l;
    feed (l.link, GetParam().message);
    EXPECT_EQ (GetParam().number, l.link.getDeviceSwSvnNo());
    EXPECT_EQ (GetParam().queued, l.link.getNumQueuedFrames());
    EXPECT_EQ (GetParam().model, l.link.getDeviceModelID());
}

INSTANTIATE_TEST_SUITE_P (Table, Recognition, ::testing::Values (
    RecognitionCase { "reply6C", reply (0x6C, 1234), 1234, 0, 0x6C },
    RecognitionCase { "reply74", reply (0x74, 1234), 1234, 0, 0x74 },
    RecognitionCase { "otherCommand", frame (0x6C, 0x30, { 1, 2 }), 2000, 1, 0x6C },
    RecognitionCase { "amplifierCommandNoPayload", frame (0x6C, 0x05), 2000, 1, 0x6C },
    // Commands only the application sends are its own messages echoed back.
    RecognitionCase { "echoedPreset", frame (0x6C, 0x02, { 1, 2, 3 }), 2000, 0, 0x74 },
    RecognitionCase { "echoedRequest", frame (0x6C, 0x03), 2000, 0, 0x74 },
    RecognitionCase { "echoedToggle", frame (0x6C, 0x16), 2000, 0, 0x74 },
    RecognitionCase { "echoedUploadFrame", frame (0x6C, 0x28, { 1, 7, 9 }), 2000, 0, 0x74 },
    RecognitionCase { "wrongMaker0", Bytes { 0xF0, (unsigned char) (m0 ^ 1), m1, m2, 0x00, 0x6C, 0x30, 0xF7 }, 2000, 0, 0x74 },
    RecognitionCase { "wrongMaker2", Bytes { 0xF0, m0, m1, (unsigned char) (m2 ^ 1), 0x00, 0x6C, 0x30, 0xF7 }, 2000, 0, 0x74 },
    RecognitionCase { "notSysex", Bytes { 0x90, m0, m1, m2, 0x00, 0x6C, 0x30, 0xF7 }, 2000, 0, 0x74 },
    RecognitionCase { "deviceNot00", Bytes { 0xF0, m0, m1, m2, 0x01, 0x6C, 0x04, 0x40, 0x52, 0x04, 0, 0, 0xF7 }, 2000, 0, 0x74 },
    RecognitionCase { "unknownModel", reply (0x75, 1234), 2000, 0, 0x74 },
    RecognitionCase { "modelZero", reply (0x00, 1234), 2000, 0, 0x74 },
    RecognitionCase { "sixBytes", Bytes { 0xF0, m0, m1, m2, 0x00, 0x6C }, 2000, 0, 0x74 },
    RecognitionCase { "oneByte", Bytes { 0xF0 }, 2000, 0, 0x74 },
    RecognitionCase { "shortReply12", Bytes { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x04, 0x40, 0x52, 0x04, 0x00, 0xF7 }, 2000, 0, 0x74 },
    RecognitionCase { "shortReply7", Bytes { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x04 }, 2000, 0, 0x74 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiInterface, ReadsTheSoftwareNumberAsSigned32Bits)
{
    const struct { Bytes message; int expected; } cases[] = {
        { reply (0x6C, 1234), 1234 },
        { reply (0x74, -5), -5 },
        { reply (0x74, 0x7FFFFFFF), 0x7FFFFFFF },
        { frame (0x74, 0x04, { 0xD2, 0x04, 0, 0, 0x55, 0x66, 0x77 }), 1234 },   // extra bytes unread
    };
    ConnectedLink l;
    for (const auto& c : cases)
    {
        feed (l.link, c.message);
        EXPECT_EQ (c.expected, l.link.getDeviceSwSvnNo());
    }
}

TEST (MidiInterface, FramesOnAnInputNotInUseAreIgnored)
{
    // Not connected and nothing probed: no frame counts, however well formed.
    SimulatedMidiSystem midi (false);
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    feed (link, reply (0x74, 2000));
    feed (link, frame (0x74, 0x30, { 1 }));
    EXPECT_FALSE (link.IsConnected());
    EXPECT_EQ (-1, link.getDeviceSwSvnNo());
    EXPECT_EQ (0, link.getNumQueuedFrames());
}

TEST (MidiInterface, KeepsTheModelOfTheLatestFrameAndQueuesOnlyNonReplies)
{
    ConnectedLink l;
    feed (l.link, frame (0x6C, 0x30, { 9 }));
    EXPECT_EQ (0x6C, l.link.getDeviceModelID());
    EXPECT_EQ (2000, l.link.getDeviceSwSvnNo());
    feed (l.link, reply (0x74, 2000));
    EXPECT_EQ (0x74, l.link.getDeviceModelID());
    EXPECT_EQ (2000, l.link.getDeviceSwSvnNo());
    EXPECT_EQ (1, l.link.getNumQueuedFrames());
}

TEST (MidiInterface, QueueKeepsTheNewest64Frames)
{
    ConnectedLink l;
    for (int i = 0; i < 100; ++i)
        feed (l.link, frame (0x74, 0x30, { static_cast<unsigned char> (i) }));
    EXPECT_EQ (MidiInterfaceClass::maxQueuedFrames, l.link.getNumQueuedFrames());

    unsigned char command = 0, data[8] = {};
    unsigned int length = 0;
    ASSERT_TRUE (l.link.Rx (command, data, sizeof (data), length));
    EXPECT_EQ (1u, length);
    EXPECT_EQ (100 - MidiInterfaceClass::maxQueuedFrames, data[0]);
}

TEST (MidiInterface, RxTakesFramesApartOldestFirst)
{
    ConnectedLink l;
    unsigned char command = 0xAA, data[16] = {};
    unsigned int length = 99;

    EXPECT_FALSE (l.link.Rx (command, data, sizeof (data), length));   // empty

    feed (l.link, frame (0x74, 0x15));                                   // no payload
    feed (l.link, frame (0x74, 0x31, { 0x80, 0x01, 0xFF }));
    feed (l.link, frame (0x74, 0x32, { 1, 2, 3 }));
    Bytes early = frame (0x74, 0x33, { 1, 2, 3, 4, 5, 6, 7, 8 });
    early[9] = 0xF7;                                                     // payload ends at the first F7
    feed (l.link, early);

    ASSERT_TRUE (l.link.Rx (command, data, 1, length));
    EXPECT_EQ (0x15, command);
    EXPECT_EQ (0u, length);

    ASSERT_TRUE (l.link.Rx (command, data, sizeof (data), length));
    EXPECT_EQ (0x31, command);
    EXPECT_EQ ((Bytes { 0x80, 0x01, 0xFF }), Bytes (data, data + length));

    length = 77;
    EXPECT_FALSE (l.link.Rx (command, data, 3, length));   // capacity equal to the length: refused
    EXPECT_EQ (77u, length);

    ASSERT_TRUE (l.link.Rx (command, data, sizeof (data), length));   // the refused frame is gone
    EXPECT_EQ (0x33, command);
    EXPECT_EQ ((Bytes { 1 }), Bytes (data, data + length));
    EXPECT_FALSE (l.link.Rx (command, data, sizeof (data), length));
}

TEST (MidiInterface, RxReadsAtMost1024PackedBytes)
{
    ConnectedLink l;
    feed (l.link, frame (0x74, 0x30, Bytes (2000, 0x42)));
    std::vector<unsigned char> data (4096);
    unsigned char command = 0;
    unsigned int length = 0;
    ASSERT_TRUE (l.link.Rx (command, data.data(), (unsigned int) data.size(), length));
    EXPECT_EQ (896u, length);
}

//==============================================================================
TEST (MidiInterface, FindDeviceThreadNeedsBothFlagsAndRunsOnce)
{
    SimulatedMidiSystem midi (false);
    MidiInterfaceClass onlyA (true, false, midi), onlyB (false, true, midi);
    EXPECT_FALSE (onlyA.findDeviceThread (models));
    EXPECT_FALSE (onlyB.findDeviceThread (models));
    EXPECT_FALSE (onlyA.isThreadRunning());

    MidiInterfaceClass link (true, true, midi);
    const unsigned char only6C[] = { 0x6C, 0 };
    EXPECT_TRUE (link.findDeviceThread (only6C));
    EXPECT_FALSE (link.findDeviceThread (models));   // the first list stays in force

    // Only 0x6C is asked for, so the 0x74 amplifier is never found.
    VirtualAmplifier amp (midi, 0x74, 2000);
    amp.plug();
    ASSERT_TRUE (amp.waitForReceived (4, 10000));
    for (const auto& r : amp.getReceived())
    {
        if (SysexFrame::hasOurHeader (r.bytes.data(), r.bytes.size()))
        {
            EXPECT_EQ (0x6C, r.bytes[SysexFrame::modelPos]);
        }
    }
    EXPECT_EQ (0, amp.getNumRequestsAnswered());
    EXPECT_FALSE (link.IsConnected());
}

// One round: every port opened once, every output checked for loops and
// asked while every input listens. The answer on the amplifier's input to its
// own output's request, with no other request that could have reached that
// input, chooses the pair: no second request.
TEST (MidiInterface, OneRoundAsksEveryOutputWhileEveryInputListens)
{
    SimulatedMidiSystem midi;   // "Midi Through" first, echoing every request
    midi.addOutputPort ("Synth", nullptr);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();   // output 2 of 3, input 1 of 2

    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getDeviceSwSvnNo() == 2000; }));
    EXPECT_EQ (0x74, link.getDeviceModelID());

    const std::string through = "Midi Through Port-0";
    const std::vector<std::string> expected {
        "out " + through, "out Synth", "out Amp",
        "in " + through, "in Amp",
        "check " + through, "tx " + through + " " + request (0x6C), "tx " + through + " " + request (0x74),
        "check Synth", "tx Synth " + request (0x6C), "tx Synth " + request (0x74),
        "check Amp", "tx Amp " + request (0x6C), "tx Amp " + request (0x74),
    };
    EXPECT_EQ (expected, probeLog (midi.getEvents()));

    // The answering pair stays open, nothing else: the others are let go
    // just after the connection is made.
    EXPECT_TRUE (waitFor ([&] { return midi.getNumOpenInputs() == 1 && midi.getNumOpenOutputs() == 1; }))
        << midi.getNumOpenInputs() << " inputs and " << midi.getNumOpenOutputs() << " outputs open";
}

TEST (MidiInterface, TakesAtMostTwentyModelIdentifiers)
{
    SimulatedMidiSystem midi;
    unsigned char many[26];
    for (int i = 0; i < 25; ++i)
        many[i] = static_cast<unsigned char> (0x40 + i);
    many[25] = 0;

    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (many));

    // Two rounds: the second starts again at the first model, never a 21st.
    const auto sends = [&] {
        std::vector<std::string> tx;
        for (const auto& line : probeLog (midi.getEvents()))
            if (line.rfind ("tx ", 0) == 0)
                tx.push_back (line);
        return tx;
    };
    ASSERT_TRUE (waitFor ([&] { return sends().size() >= 21; }, 20000));
    const auto tx = sends();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ ("tx Midi Through Port-0 " + request (many[i]), tx[static_cast<size_t> (i)]);
    EXPECT_EQ ("tx Midi Through Port-0 " + request (many[0]), tx[20]);
}

TEST (MidiInterface, EmptyModelListSendsNoRequestsAndNeverConnects)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi);
    amp.plug();
    const unsigned char none[] = { 0 };

    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (none));
    ASSERT_TRUE (waitFor ([&] { return midi.getNumOpenInputs() == 2 && midi.getNumOpenOutputs() == 2; }));
    // Long enough for a second round.
    juce::Thread::sleep (LinkTiming::requestRepeatMs + 2 * LinkTiming::roundListenMs);

    for (const auto& e : midi.getEvents())
        EXPECT_NE (Event::send, e.kind);
    EXPECT_FALSE (link.IsConnected());
}

TEST (MidiInterface, FindsAnAmplifierPluggedInAfterStartWithNoDevices)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x6C, 1950);
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));

    juce::Thread::sleep (60);   // a few idle passes with nothing to probe
    EXPECT_FALSE (link.IsConnected());
    EXPECT_TRUE (midi.getEvents().empty());

    amp.plug();
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getDeviceSwSvnNo() == 1950; }));
    EXPECT_EQ (0x6C, link.getDeviceModelID());
}

TEST (MidiInterface, StartsAgainAtTheFirstOutputWhenOutputsShrink)
{
    SimulatedMidiSystem midi;
    const int synth1 = midi.addOutputPort ("Synth 1", nullptr);
    const int synth2 = midi.addOutputPort ("Synth 2", nullptr);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");

    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    // Wait until the search has moved on to the third output.
    ASSERT_TRUE (waitFor ([&] {
        for (const auto& e : midi.getEvents())
            if (e.kind == Event::openOutput && e.port == "Synth 2")
                return true;
        return false;
    }));

    midi.removePort (synth1);
    midi.removePort (synth2);
    amp.plug();   // outputs: Through, Amp; the next index was 3
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    EXPECT_EQ (2000, link.getDeviceSwSvnNo());
}

// Other devices plugged in or unplugged while the link waits for the
// amplifier's answer (a keyboard, a second interface): the pair's own two
// ports stayed, so the connection stays and the answer counts.
TEST (MidiInterface, OtherDevicesComingAndGoingNeverEndAConnectionWhosePortsStayed)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getDeviceSwSvnNo() == 2000; }));
    const int serial = link.getConnectionSerial();

    // Each change is made once the request has reached the amplifier, well
    // before its answer.
    amp.setReplyLatencyMs (300.0);
    juce::WaitableEvent requestArrived;
    amp.setReceiveObserver ([&] (const Bytes& bytes) {
        if (SysexFrame::isSwRequest (bytes.data(), bytes.size()))
            requestArrived.signal();
    });

    int keyboard = 0, synthOut = 0, synthIn = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> changes {
        { "a keyboard plugged", [&] { keyboard = midi.addInputPort ("Keyboard"); } },
        { "a synthesizer plugged", [&] {
              synthOut = midi.addOutputPort ("Synth", nullptr);
              synthIn = midi.addInputPort ("Synth", midi.getClient (synthOut));
          } },
        { "the keyboard unplugged", [&] { midi.removePort (keyboard); } },
        { "the synthesizer unplugged", [&] { midi.removePort (synthIn); midi.removePort (synthOut); } },
    };
    for (const auto& [what, change] : changes)
    {
        std::atomic<bool> answered { false };
        requestArrived.reset();
        std::thread asker ([&] { answered = link.ConfirmWithAmplifier (LinkTiming::answerWaitMs); });
        ASSERT_TRUE (requestArrived.wait (10000)) << what;
        change();
        asker.join();
        EXPECT_TRUE (answered.load()) << what;
        EXPECT_TRUE (link.IsConnected()) << what;
        EXPECT_EQ (serial, link.getConnectionSerial()) << what;
    }
}

TEST (MidiInterface, UnpluggingTheAmplifierDisconnectsAndClosesTheOutput)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi);
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));

    amp.unplug();
    ASSERT_TRUE (waitFor ([&] { return ! link.IsConnected(); }));
    ASSERT_TRUE (waitFor ([&] { return midi.getNumOpenOutputs() == 0; }));
    // The input stays started, unheard, so that JUCE's reader keeps running
    // while the search goes on; it goes with the link.
    EXPECT_EQ (1, midi.getNumOpenInputs());
    EXPECT_TRUE (midi.isReaderRunning());
}

//==============================================================================
TEST (MidiInterface, TxToConnectedDeviceBuildsFramesForTheConnectedModelAndRefuses)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x6C, 2000, "Amp");
    amp.plug();
    MidiInterfaceClass link (true, true, midi);

    EXPECT_FALSE (link.TxToConnectedDevice (0x16, nullptr, 0));   // not connected

    ASSERT_TRUE (link.findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getDeviceSwSvnNo() == 2000; }));
    amp.clearReceived();

    std::vector<unsigned char> big (1024, 0x80);
    EXPECT_FALSE (link.TxToConnectedDevice (0x30, big.data(), 1024));
    EXPECT_TRUE (link.TxToConnectedDevice (0x16, nullptr, 0));
    EXPECT_TRUE (link.TxToConnectedDevice (0x30, big.data(), 1023));

    const auto received = amp.getReceived();
    ASSERT_EQ (2u, received.size());
    EXPECT_EQ ((Bytes { 0xF0, m0, m1, m2, 0x00, 0x6C, 0x16, 0xF7 }), received[0].bytes);
    EXPECT_EQ (1178u, received[1].bytes.size());
    EXPECT_EQ (0x6C, received[1].bytes[5]);
}

TEST (MidiInterface, TxSendsWhateverItIsGivenWhileAnOutputIsOpen)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi);
    MidiInterfaceClass link (true, true, midi);
    const Bytes anything { 0xF0, 0x01, 0x02, 0xF7 };

    link.Tx (anything.data(), anything.size());   // no output yet: nothing
    amp.plug();
    ASSERT_TRUE (link.findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    amp.clearReceived();

    link.Tx (anything.data(), anything.size());
    ASSERT_EQ (1u, amp.getReceived().size());
    EXPECT_EQ (anything, amp.getReceived()[0].bytes);
}

//==============================================================================
TEST (MidiInterface, DestructionWhileOpeningThirtyInputsEndsAfterTheCurrentOpen)
{
    SimulatedMidiSystem midi (false);
    midi.addOutputPort ("Synth", nullptr);
    std::vector<int> inputs;
    for (int i = 0; i < 30; ++i)
        inputs.push_back (midi.addInputPort ("Input " + juce::String (i)));

    auto link = std::make_unique<MidiInterfaceClass> (true, true, midi);
    ASSERT_TRUE (link->findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return midi.getNumOpenInputs() > 0 && probeLog (midi.getEvents()).size() >= 4; }));

    const size_t before = midi.getEvents().size();
    link.reset();

    int opensAfter = 0;
    const auto events = midi.getEvents();
    for (size_t i = before; i < events.size(); ++i)
        opensAfter += events[i].kind == Event::openInput ? 1 : 0;
    EXPECT_LE (opensAfter, 1);
    EXPECT_EQ (0, midi.getNumOpenInputs());
    EXPECT_EQ (0, midi.getNumOpenOutputs());
}

TEST (MidiInterface, NoCallbackReachesADestroyedLink)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi);
    amp.plug();
    auto link = std::make_unique<MidiInterfaceClass> (true, true, midi);
    ASSERT_TRUE (link->findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return link->IsConnected(); }));

    amp.flood (frame (0x74, 0x30, Bytes (100, 1)), 2000);
    link.reset();   // while frames are being delivered
    amp.flood (frame (0x74, 0x30, { 1 }), 100);
    EXPECT_TRUE (midi.waitUntilIdle (10000));
    EXPECT_EQ (0, midi.getNumOpenInputs());
}

//==============================================================================
struct BehaviourCase
{
    const char* name;
    VirtualAmplifier::Behaviour behaviour;
    bool connects;
};

class AmplifierBehaviour : public ::testing::TestWithParam<BehaviourCase> {};

TEST_P (AmplifierBehaviour, OnlyAProperReplyConnects)
{
    SimulatedMidiSystem midi;   // with the loopback port, which echoes every probe
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.setBehaviour (GetParam().behaviour);
    amp.plug();

    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));

    if (GetParam().connects)
    {
        ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getDeviceSwSvnNo() == 2000; }));
        EXPECT_TRUE (link.IsConnected());
    }
    else
    {
        // The amplifier's pair probed in two rounds, every reply delivered
        // (one that echoes is a loop, asked every fourth round only).
        ASSERT_TRUE (waitFor ([&] { return amp.getReceived().size() >= 4; }, 30000));
        ASSERT_TRUE (midi.waitUntilIdle (10000));
        EXPECT_FALSE (link.IsConnected());
        EXPECT_EQ (-1, link.getDeviceSwSvnNo());
    }
}

INSTANTIATE_TEST_SUITE_P (Table, AmplifierBehaviour, ::testing::Values (
    BehaviourCase { "normal", VirtualAmplifier::Behaviour::normal, true },
    BehaviourCase { "oversizedReplyReadsItsFirstFiveBytes", VirtualAmplifier::Behaviour::oversized, true },
    BehaviourCase { "silent", VirtualAmplifier::Behaviour::silent, false },
    BehaviourCase { "echoOfTheRequest", VirtualAmplifier::Behaviour::echo, false },
    BehaviourCase { "malformedMakerBytes", VirtualAmplifier::Behaviour::malformed, false },
    BehaviourCase { "truncatedReply", VirtualAmplifier::Behaviour::truncated, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (MidiInterface, ProductLinkOnJuceMidiRunsQuietly)
{
    // The product's link, on whatever MIDI this machine has (often none,
    // where alsa-lib would print an error for every enumeration).
    JuceMidiPortSystem ports;
    if (! ports.getOutputs().isEmpty() || ! ports.getInputs().isEmpty())
        GTEST_SKIP() << "this machine has MIDI ports; the link would send requests to them";

    ::testing::internal::CaptureStderr();
    {
        MidiInterfaceClass link (true, true, ports);
        ASSERT_TRUE (link.findDeviceThread (models));
        juce::Thread::sleep (200);   // several discovery passes
        EXPECT_EQ (-1, link.getDeviceSwSvnNo());
    }
    EXPECT_EQ ("", ::testing::internal::GetCapturedStderr());
}

//==============================================================================
// An input open that fails (its port gone between the listing and the open)
// never leaves JUCE's reader without a started input, which would make every
// later input deaf; the amplifier is found all the same.
TEST (MidiInterface, AFailedInputOpenNeverLeavesTheLinkDeaf)
{
    SimulatedMidiSystem midi;   // inputs: Midi Through, Keyboard, Amp
    midi.addInputPort ("Keyboard");
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    midi.failNextInputOpens ("Keyboard", 1);

    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    EXPECT_TRUE (waitFor ([&] { return link.IsConnected(); }, 20000));
    EXPECT_EQ (2000, link.getDeviceSwSvnNo());
}

TEST (MidiInterface, RandomOpenFailuresDelayButNeverPreventTheConnection)
{
    for (unsigned int seed = 1; seed <= 5; ++seed)
    {
        SCOPED_TRACE (seed);
        SimulatedMidiSystem midi;
        midi.addInputPort ("Keyboard");
        VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
        amp.plug();
        midi.setOpenFailureProbability (0.3, seed);

        MidiInterfaceClass link (true, true, midi);
        ASSERT_TRUE (link.findDeviceThread (models));
        EXPECT_TRUE (waitFor ([&] { return link.IsConnected(); }, 30000));
        EXPECT_EQ (2000, link.getDeviceSwSvnNo());
    }
}

// An amplifier that answers after 450 ms, listed after "Midi Through": its
// late reply comes in while Midi Through's output is open, and must not pair
// the two. What the link sends afterwards reaches the amplifier.
TEST (MidiInterface, ALateReplyNeverPairsTheAmplifierWithAnotherOutput)
{
    // With 0, 1 and 2 other port pairs between Midi Through and the
    // amplifier, as on a machine with virtual MIDI ports.
    for (int others = 0; others <= 2; ++others)
    {
        SCOPED_TRACE (others);
        SimulatedMidiSystem midi;
        for (int i = 0; i < others; ++i)
        {
            midi.addOutputPort ("Virtual " + juce::String (i), nullptr);
            midi.addInputPort ("Virtual " + juce::String (i));
        }
        VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
        amp.setReplyLatencyMs (450.0);
        amp.plug();

        MidiInterfaceClass link (true, true, midi);
        ASSERT_TRUE (link.findDeviceThread (models));
        ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }, 30000));

        amp.clearReceived();
        midi.clearEvents();
        ASSERT_TRUE (link.TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0));
        ASSERT_EQ (1u, amp.getReceived().size());
        EXPECT_EQ (frame (0x74, SysexFrame::cmdAbToggle), amp.getReceived()[0].bytes);
        for (const auto& e : midi.getEvents())
            EXPECT_FALSE (e.kind == Event::send && e.port != "Amp") << e.port;
    }
}

// Our own frames, echoed by a loopback port, are never an amplifier: an
// upload frame that comes back while the link searches does not connect it.
TEST (MidiInterface, EchoedApplicationFramesNeverConnect)
{
    SimulatedMidiSystem midi;   // only "Midi Through"
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return probeLog (midi.getEvents()).size() >= 3; }));

    for (const unsigned char command : { SysexFrame::cmdPresetMessage, SysexFrame::cmdSwVersionRequest,
                                         SysexFrame::cmdAbToggle, SysexFrame::cmdUploadFrame })
        for (int i = 0; i < 20; ++i)
        {
            link.Tx (frame (0x74, command, { 1, 2 }).data(), frame (0x74, command, { 1, 2 }).size());
            juce::Thread::sleep (5);
        }

    ASSERT_TRUE (midi.waitUntilIdle (5000));
    juce::Thread::sleep (LinkTiming::roundListenMs * 2);
    EXPECT_FALSE (link.IsConnected());
}

// A frame from outside is queued with at most what Rx can read of it.
TEST (MidiInterface, QueuedFramesAreBoundedInBytes)
{
    ConnectedLink l;
    for (int i = 0; i < MidiInterfaceClass::maxQueuedFrames; ++i)
        feed (l.link, frame (0x74, 0x30, Bytes (56 * 1024, 0x42)));   // 64 KiB packed

    EXPECT_EQ (MidiInterfaceClass::maxQueuedFrames, l.link.getNumQueuedFrames());
    EXPECT_EQ (static_cast<size_t> (MidiInterfaceClass::maxQueuedFrames * MidiInterfaceClass::maxQueuedFrameSize),
               l.link.getQueuedBytes());

    std::vector<unsigned char> data (4096);
    unsigned char command = 0;
    unsigned int length = 0;
    ASSERT_TRUE (l.link.Rx (command, data.data(), (unsigned int) data.size(), length));
    EXPECT_EQ (0x30, command);
    EXPECT_EQ (896u, length);
    EXPECT_EQ (Bytes (896, 0x42), Bytes (data.begin(), data.begin() + 896));
}

TEST (MidiInterface, AfterADisconnectionNoOldNumberOrModelRemains)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x6C, 2000, "Amp");
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (models));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    EXPECT_EQ (2000, link.getDeviceSwSvnNo());
    const int serial = link.getConnectionSerial();

    amp.unplug();
    ASSERT_TRUE (waitFor ([&] { return ! link.IsConnected(); }));
    EXPECT_EQ (-1, link.getDeviceSwSvnNo());
    EXPECT_EQ (0, link.getDeviceModelID());
    EXPECT_FALSE (link.TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0));

    // Another amplifier on the same ports: its own number, a new serial.
    VirtualAmplifier other (midi, 0x74, 1960, "Amp");
    other.plug();
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    EXPECT_EQ (1960, link.getDeviceSwSvnNo());
    EXPECT_EQ (0x74, link.getDeviceModelID());
    EXPECT_NE (serial, link.getConnectionSerial());
}

// A port that cannot be opened (another program holds it) is tried again
// now and then, never on every round: each try can announce a port to every
// MIDI program on the desktop. The ports that opened are opened once.
TEST (MidiInterface, APortThatCannotBeOpenedIsTriedAgainOnlyNowAndThen)
{
    class CountingPorts final : public MidiPortSystem
    {
    public:
        explicit CountingPorts (SimulatedMidiSystem& b) : base (b) {}
        juce::Array<juce::MidiDeviceInfo> getOutputs() override { return base.getOutputs(); }
        juce::Array<juce::MidiDeviceInfo> getInputs() override  { return base.getInputs(); }
        std::unique_ptr<Output> openOutput (const juce::String& id) override { return base.openOutput (id); }
        std::unique_ptr<Input> openInput (const juce::String& id, juce::MidiInputCallback* cb) override
        {
            ++(id == base.getIdentifier (held) ? heldTries : otherTries);
            return id == base.getIdentifier (held) ? nullptr : base.openInput (id, cb);
        }

        SimulatedMidiSystem& base;
        int held = 0;
        std::atomic<int> heldTries { 0 }, otherTries { 0 };
    };

    SimulatedMidiSystem midi;   // Midi Through, and a keyboard that cannot be opened
    CountingPorts ports (midi);
    ports.held = midi.addInputPort ("Keyboard");

    const double start = SimulatedMidiSystem::nowMs();
    {
        MidiInterfaceClass link (true, true, ports);
        ASSERT_TRUE (link.findDeviceThread (models));
        juce::Thread::sleep (2 * LinkTiming::reopenRetryMs + LinkTiming::roundListenMs);
    }
    const double elapsed = SimulatedMidiSystem::nowMs() - start;

    EXPECT_GE (ports.heldTries.load(), 2);
    EXPECT_LE (ports.heldTries.load(), 1 + static_cast<int> (elapsed / LinkTiming::reopenRetryMs));
    EXPECT_EQ (1, ports.otherTries.load());
}
