// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the link claims rests on the amplifier's own answer on the pair in use:
// a port that comes back under its identifier is a new port, the pair is the
// amplifier's own output and input, and an upload counts only once the
// amplifier has answered after its last byte.

#include "link/KeptOpenPortSystem.h"
#include "link/MidiInterfaceClass.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"
#include "tests/support/Received.h"
#include "tests/support/TestWait.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <gtest/gtest.h>

#include <thread>

#include <mutex>

using Event = SimulatedMidiSystem::Event;

namespace
{
    // Releases a held listing whatever way the test ends, before the link
    // that may wait in it is destroyed.
    struct ListingHold
    {
        explicit ListingHold (SimulatedMidiSystem& m) : midi (m) { midi.holdListing (true); }
        ~ListingHold() { release(); }
        void release() { midi.holdListing (false); }
        SimulatedMidiSystem& midi;
    };

    // Port pairs that answer nothing, listed before the amplifier, as on a
    // studio machine.
    void addOtherDevices (SimulatedMidiSystem& midi, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto name = "Synth " + juce::String (i);
            const int out = midi.addOutputPort (name, nullptr);
            midi.addInputPort (name, midi.getClient (out));
        }
    }

    bool uploadAndWait (BasicSysexProtocolClass& protocol)
    {
        protocol.Upload();
        return waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                     && ! protocol.isThreadRunning(); }, 20000);
    }

    // Forwards to the simulation but knows nothing of devices, as a system
    // whose two ports of one amplifier have unrelated names.
    class NoDeviceInfo final : public MidiPortSystem
    {
    public:
        explicit NoDeviceInfo (MidiPortSystem& b) : base (b) {}
        juce::Array<juce::MidiDeviceInfo> getOutputs() override { return base.getOutputs(); }
        juce::Array<juce::MidiDeviceInfo> getInputs() override  { return base.getInputs(); }
        std::unique_ptr<Output> openOutput (const juce::String& id) override { return base.openOutput (id); }
        std::unique_ptr<Input> openInput (const juce::String& id, juce::MidiInputCallback* cb) override
        {
            return base.openInput (id, cb);
        }
        bool isSameDevice (const juce::MidiDeviceInfo&, const juce::MidiDeviceInfo&) const override { return false; }

    private:
        MidiPortSystem& base;
    };
}

//==============================================================================
TEST (PortIdentity, ADeviceThatComesBackGetsItsIdentifierAgainAndOldHandlesStaySilent)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    const auto identifier = midi.getIdentifier (amp.getOutputKey());
    EXPECT_EQ (identifier, midi.getIdentifier (amp.getInputKey()));   // one device, one port

    auto output = midi.openOutput (identifier);
    ASSERT_NE (nullptr, output);
    EXPECT_TRUE (output->isAlive());

    amp.unplug();
    EXPECT_FALSE (output->isAlive());
    amp.plug();
    EXPECT_EQ (identifier, midi.getIdentifier (amp.getOutputKey()));
    EXPECT_FALSE (output->isAlive());

    amp.clearReceived();
    const auto toggle = VirtualAmplifier::makeFrame (0x74, SysexFrame::cmdAbToggle, {});
    output->sendMessageNow (juce::MidiMessage (toggle.data(), static_cast<int> (toggle.size())));
    EXPECT_TRUE (amp.getReceived().empty());

    // A new client while the number is taken gets the next one.
    VirtualAmplifier second (midi, 0x6C, 2000, "Second");
    second.plug();
    EXPECT_NE (identifier, midi.getIdentifier (second.getOutputKey()));
}

// The amplifier's ports were asked and kept; it goes off and on again
// between two listings, so its identifiers never leave the lists.
TEST (PortIdentity, APowerCycleBetweenTwoListingsIsFoundAgain)
{
    SimulatedMidiSystem midi;
    addOtherDevices (midi, 4);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
    amp.plug();
    KeptOpenPortSystem kept (midi);
    MidiInterfaceClass link (true, true, kept);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));

    // A round asked its output while its input listened: both ports kept.
    ASSERT_TRUE (amp.waitForReceived (2, 30000));

    {
        ListingHold hold (midi);
        amp.unplug();
        amp.setBehaviour (VirtualAmplifier::Behaviour::normal);
        amp.plug();
    }

    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }, 30000));
    amp.clearReceived();
    EXPECT_TRUE (link.ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs));
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdSwVersionRequest));
}

// The link's thread stalls (as in a suspend) while the amplifier's port goes
// and comes back: the pair's handles are dead. An upload then is not done,
// and once the thread runs again the link finds the new port.
TEST (PortIdentity, APortThatCameBackWhileTheLinkWasHeldIsNeverDoneThenFoundAgain)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    KeptOpenPortSystem kept (midi);
    const PresetClass preset;
    MidiInterfaceClass link (true, true, kept);
    BasicSysexProtocolClass protocol (&link, &preset);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    const int serial = link.getConnectionSerial();

    {
        // The link's thread stalls in its next listing, not at some other
        // step with a listing read before the port went.
        ListingHold hold (midi);
        ASSERT_TRUE (midi.waitUntilListingIsHeld (10000));
        amp.unplug();
        amp.plug();
        amp.clearReceived();

        ASSERT_TRUE (uploadAndWait (protocol));
        EXPECT_FALSE (protocol.WasDelivered());
        EXPECT_TRUE (amp.getReceived().empty());
    }

    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getConnectionSerial() != serial; }, 20000));
    ASSERT_TRUE (uploadAndWait (protocol));
    EXPECT_TRUE (protocol.WasDelivered());
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
}

// Someone routed "Midi Through" to the amplifier, so a request to Midi
// Through is answered too. The pair must still be the amplifier's own: once
// the route is removed, the preset reaches it.
TEST (PortIdentity, ARouteToTheAmplifierNeverMakesAnotherOutputItsPair)
{
    SimulatedMidiSystem midi;   // Midi Through first
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    const int through = midi.getLoopbackOutputKey();
    midi.addRoute (through, amp.getOutputKey());

    KeptOpenPortSystem kept (midi);
    const PresetClass preset;
    MidiInterfaceClass link (true, true, kept);
    BasicSysexProtocolClass protocol (&link, &preset);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));

    midi.removeRoute (through, amp.getOutputKey());
    midi.clearEvents();
    amp.clearReceived();
    ASSERT_TRUE (uploadAndWait (protocol));

    EXPECT_TRUE (protocol.WasDelivered());
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
    for (const auto& e : midi.getEvents())
        EXPECT_FALSE (e.kind == Event::send && e.port != "Amp") << e.port.toStdString();
}

// An amplifier that stops answering after the connection: the bytes go out,
// but nothing says they arrived, so the upload is not done and the link
// searches again.
TEST (PortIdentity, AnUploadTheAmplifierDoesNotAnswerIsNotDoneAndTheLinkSearchesAgain)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    const PresetClass preset;
    MidiInterfaceClass link (true, true, midi);
    BasicSysexProtocolClass protocol (&link, &preset);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    const int serial = link.getConnectionSerial();

    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
    ASSERT_TRUE (uploadAndWait (protocol));
    EXPECT_EQ (1.0, protocol.GetUpdateProgress());   // every byte handed over
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
    EXPECT_FALSE (protocol.WasDelivered());
    EXPECT_FALSE (link.ConfirmWithAmplifier (50));

    ASSERT_TRUE (waitFor ([&] { return link.getConnectionSerial() != serial || ! link.IsConnected(); }));
    amp.setBehaviour (VirtualAmplifier::Behaviour::normal);
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }, 20000));
    EXPECT_NE (serial, link.getConnectionSerial());
    ASSERT_TRUE (uploadAndWait (protocol));
    EXPECT_TRUE (protocol.WasDelivered());
}

// A cable pulled while the link waits for the amplifier's answer ends the
// wait: the ctest time limit, far below this wait, would end a link that
// waited it out.
TEST (PortIdentity, AWaitForTheAnswerEndsWhenTheConnectionDoes)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));

    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
    std::thread pull ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        amp.unplug();
    });
    EXPECT_FALSE (link.ConfirmWithAmplifier (10 * 60 * 1000));
    pull.join();
    EXPECT_FALSE (link.IsConnected());
}

// Answers up to 1.5 s late, behind Midi Through and other ports, with and
// without knowing which ports are one device: the pair is the amplifier's
// own, and the preset reaches it.
struct SlowCase
{
    double latencyMs;
    int others;
    bool deviceInfo;
};

class SlowAmplifier : public ::testing::TestWithParam<SlowCase> {};

TEST_P (SlowAmplifier, IsPairedWithItsOwnOutput)
{
    SimulatedMidiSystem midi;
    addOtherDevices (midi, GetParam().others);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.setReplyLatencyMs (GetParam().latencyMs);
    amp.plug();
    NoDeviceInfo anonymous (midi);
    MidiPortSystem& ports = GetParam().deviceInfo ? static_cast<MidiPortSystem&> (midi) : anonymous;

    const PresetClass preset;
    MidiInterfaceClass link (true, true, ports);
    BasicSysexProtocolClass protocol (&link, &preset);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }, 60000));

    midi.clearEvents();
    amp.clearReceived();
    ASSERT_TRUE (uploadAndWait (protocol));
    EXPECT_TRUE (protocol.WasDelivered());
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
    for (const auto& e : midi.getEvents())
        EXPECT_FALSE (e.kind == Event::send && e.port != "Amp") << e.port.toStdString();
}

INSTANTIATE_TEST_SUITE_P (Table, SlowAmplifier, ::testing::Values (
    SlowCase { 450.0, 0, true },
    SlowCase { 1500.0, 2, true },
    SlowCase { 800.0, 0, false },
    SlowCase { 1000.0, 1, false },
    SlowCase { 1200.0, 0, false },
    SlowCase { 1500.0, 0, false }),
    [] (const auto& info) {
        return std::to_string (static_cast<int> (info.param.latencyMs)) + "ms" + std::to_string (info.param.others)
             + "Others" + (info.param.deviceInfo ? "" : "NoDeviceInfo");
    });

// Once connected, the kept ports of other devices are let go for other
// programs; the amplifier's two stay.
TEST (PortIdentity, OnceConnectedOnlyTheAmplifiersPortsStayOpen)
{
    SimulatedMidiSystem midi;
    addOtherDevices (midi, 2);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
    amp.plug();
    KeptOpenPortSystem kept (midi);
    MidiInterfaceClass link (true, true, kept);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (amp.waitForReceived (2, 20000));   // one round: every port open
    EXPECT_EQ (4, midi.getNumOpenInputs());

    amp.setBehaviour (VirtualAmplifier::Behaviour::normal);
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    ASSERT_TRUE (waitFor ([&] { return midi.getNumOpenInputs() == 1 && midi.getNumOpenOutputs() == 1; }));
    EXPECT_TRUE (midi.isReaderRunning());
    EXPECT_TRUE (link.ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs));
}

// What was meant for a connection goes to its pair or nowhere: once it has
// ended, not even to the output that discovery has open by then.
TEST (PortIdentity, SendsForAConnectionThatEndedGoNowhere)
{
    SimulatedMidiSystem midi;   // Midi Through first
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    const int serial = link.getConnectionSerial();

    const auto toggle = VirtualAmplifier::makeFrame (0x74, SysexFrame::cmdAbToggle, {});
    amp.clearReceived();
    EXPECT_TRUE (link.TxOnPair (toggle.data(), toggle.size(), serial));
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdAbToggle));

    amp.unplug();
    ASSERT_TRUE (waitFor ([&] { return ! link.IsConnected(); }));
    midi.clearEvents();
    ASSERT_TRUE (waitFor ([&] {
        for (const auto& e : midi.getEvents())
            if (e.kind == Event::send && e.port == "Midi Through Port-0")
                return true;
        return false;
    }));   // discovery is probing Midi Through

    midi.clearEvents();
    EXPECT_FALSE (link.TxOnPair (toggle.data(), toggle.size(), serial));
    EXPECT_FALSE (link.TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0));
    for (const auto& e : midi.getEvents())
        EXPECT_NE (toggle, e.bytes);
}

// A real USB device unplugged just after its first answer and plugged back:
// the candidate is dropped as soon as its port goes, never confirmed output
// by output against a vanished input, and the device is found again on its
// new ports. (A route from Midi Through into it puts its first answer in
// doubt, so that the pair needs confirming.)
TEST (PortIdentity, ACandidateWhosePortGoesIsDroppedAndFoundAgainWhenBack)
{
    SimulatedMidiSystem midi;
    addOtherDevices (midi, 3);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.setReplyLatencyMs (300.0);
    amp.plug();
    midi.addRoute (midi.getLoopbackOutputKey(), amp.getOutputKey());

    std::mutex traceLock;
    juce::StringArray traced;
    MidiInterfaceClass link (true, true, midi);
    link.setTrace ([&] (const juce::String& line) {
        const std::lock_guard<std::mutex> sl (traceLock);
        traced.add (line);
    });
    const auto lines = [&] (const char* start) {
        const std::lock_guard<std::mutex> sl (traceLock);
        int n = 0;
        for (const auto& line : traced)
            n += line.startsWith (start) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));

    // The round's requests, on its own output and through the route, then
    // the fresh one that confirms: unplugged while its answer is on its way.
    ASSERT_TRUE (waitFor ([&] { return lines ("confirming:") == 1; }, 20000));
    amp.unplug();
    ASSERT_TRUE (waitFor ([&] { return lines ("the candidate input has gone") == 1; }));
    EXPECT_FALSE (link.IsConnected());
    EXPECT_EQ (1, lines ("confirming:"));

    // Back without the route, which went with its port: its answer is the
    // only one that could have come, and nothing is confirmed against the
    // input that went.
    amp.plug();
    // The link traces the pair just after it connects.
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && lines ("pair chosen:") == 1; }, 20000));
    EXPECT_EQ (1, lines ("confirming:"));
    amp.clearReceived();
    EXPECT_TRUE (link.ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs));
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdSwVersionRequest));
}
