// SPDX-License-Identifier: GPL-3.0-or-later
//
// The link and the protocol on the simulated MIDI system, as users meet them:
// A / B at the pace of clicks, routes both ways between Midi Through and the
// amplifier, a route to a busy amplifier, and the command line's --port and
// --list-ports. Each answer counts only for the request it answers.

#include "app/CommandLine.h"
#include "app/ConsoleReport.h"
#include "app/HeadlessUpload.h"
#include "app/PortList.h"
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

#include <mutex>
#include <sstream>
#include <thread>

namespace
{
    struct Trace
    {
        void add (const juce::String& line)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lines.add (line);
        }

        juce::StringArray matching (const juce::String& text) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            juce::StringArray found;
            for (const auto& l : lines)
                if (l.contains (text))
                    found.add (l);
            return found;
        }

        std::string text() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return lines.joinIntoString ("\n").toStdString();
        }

        mutable std::mutex mutex;
        juce::StringArray lines;
    };

    // The link and the protocol on `midi` through the kept ports, as the
    // product has them, tracing; found() waits for the pair and returns the
    // one "pair chosen" line.
    struct TracedLink
    {
        explicit TracedLink (SimulatedMidiSystem& midi) : kept (midi)
        {
            link.setTrace ([this] (const juce::String& line) { trace.add (line); });
        }

        juce::String found()
        {
            if (! link.findDeviceThread (g_ModelIDs)
                || ! waitFor ([&] { return link.IsConnected() && ! trace.matching ("pair chosen").isEmpty(); }, 20000))
                return "not found";
            const auto chosen = trace.matching ("pair chosen");
            return chosen.size() == 1 ? chosen[0] : chosen.joinIntoString (" | ");
        }

        Trace trace;
        KeptOpenPortSystem kept;
        const PresetClass preset;
        MidiInterfaceClass link { true, true, kept };
        BasicSysexProtocolClass protocol { &link, &preset };
    };

    int runCommandLine (SimulatedMidiSystem& midi, HeadlessUpload::Task task, double timeoutSeconds,
                        const juce::String& portName, std::string& said)
    {
        std::ostringstream out, err;
        std::atomic<int> stop { 0 };
        ConsoleReport report (out, err, false);
        HeadlessUpload headless (midi, report, nullptr, stop, portName);
        const int exitCode = headless.run (task, timeoutSeconds);
        said = out.str() + err.str();
        return exitCode;
    }
}

// A / B clicked about once a second after "Done": every toggle is answered,
// and the link never drops the amplifier (once the seventh went unanswered).
TEST (LoopAndRoute, EveryToggleAnsweredAtTheUsersPace)
{
    SimulatedMidiSystem midi;   // Midi Through first
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();

    KeptOpenPortSystem kept (midi);
    const PresetClass preset;
    MidiInterfaceClass link (true, true, kept);
    BasicSysexProtocolClass protocol (&link, &preset);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }, 20000));
    const int serial = link.getConnectionSerial();

    for (int i = 1; i <= 8; ++i)
    {
        ASSERT_TRUE (protocol.Toggle()) << "toggle " << i;
        ASSERT_TRUE (waitFor ([&] { return protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting; }, 10000));
        EXPECT_EQ (BasicSysexProtocolClass::toggleAnswered, protocol.GetToggleState()) << "toggle " << i;
        std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    }
    EXPECT_EQ (8u, countCommand (amp, SysexFrame::cmdAbToggle));
    EXPECT_EQ (serial, link.getConnectionSerial());
    EXPECT_TRUE (link.IsConnected());
}

// A user monitors the amplifier through Midi Through and also routed Midi
// Through to it: the reply comes in through Midi Through first, but Midi
// Through is a loop, and the pair is the amplifier's own. Once the routes go,
// the preset still reaches the amplifier.
TEST (LoopAndRoute, RoutesBothWaysWithMidiThroughLeaveTheAmplifiersOwnPair)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 USB MIDI");
    amp.plug();
    midi.addRoute (midi.getLoopbackOutputKey(), amp.getOutputKey());
    midi.addInputRoute (amp.getInputKey(), midi.getLoopbackInputKey());

    TracedLink l (midi);
    auto& protocol = l.protocol;
    const auto chosen = l.found();
    EXPECT_TRUE (chosen.contains ("\"RX370 USB MIDI\", input 1 \"RX370 USB MIDI\"")) << chosen;
    EXPECT_FALSE (chosen.contains ("loop")) << chosen;
    EXPECT_EQ (1, l.trace.matching ("our own messages come back on input 0").size());

    midi.removeRoute (midi.getLoopbackOutputKey(), amp.getOutputKey());
    midi.removeInputRoute (amp.getInputKey(), midi.getLoopbackInputKey());
    amp.clearReceived();
    protocol.Upload();
    ASSERT_TRUE (waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                       && ! protocol.isThreadRunning(); }, 20000));
    EXPECT_TRUE (protocol.WasDelivered());
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
}

// Midi Through routed to an amplifier that answers one request after the
// other and goes silent once the preset arrives: the answer to the search's
// request through the route must not pass for the answer after the preset.
// Without the route the same run ends the same way: not confirmed.
TEST (LoopAndRoute, ARouteToABusyAmplifierNeverPassesForItsAnswerAfterThePreset)
{
    for (const bool route : { true, false })
    {
        SimulatedMidiSystem midi;
        VirtualAmplifier amp (midi, 0x74, 2000, "RX370 USB MIDI");
        amp.setReplyLatencyMs (800.0);
        amp.setBusy (true);
        amp.setSilentAfter (SysexFrame::cmdPresetMessage);
        amp.plug();
        if (route)
            midi.addRoute (midi.getLoopbackOutputKey(), amp.getOutputKey());

        std::string said;
        EXPECT_EQ (CommandLine::exitConnectionLost, runCommandLine (midi, HeadlessUpload::Task::upload, 30.0, {}, said))
            << (route ? "with" : "without") << " the route\n" << said;
        EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
    }
}

// --port: only ports whose name contains the text, ignoring case; none
// named so is said and ends as "no amplifier".
TEST (LoopAndRoute, PortNameLimitsTheSearch)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 USB MIDI");
    amp.plug();

    std::string said;
    EXPECT_EQ (CommandLine::exitDone, runCommandLine (midi, HeadlessUpload::Task::toggle, 30.0, "rx370 usb", said)) << said;
    for (const auto& e : midi.getEvents())
        EXPECT_NE (juce::String ("Midi Through Port-0"), e.port) << "a port not named was used";

    EXPECT_EQ (CommandLine::exitNoAmplifier, runCommandLine (midi, HeadlessUpload::Task::upload, 0.3, "Keyboard", said));
    EXPECT_NE (std::string::npos, said.find ("No MIDI port's name contains 'Keyboard'")) << said;
    EXPECT_EQ (0u, countCommand (amp, SysexFrame::cmdPresetMessage));
}

// An amplifier set to MIDI soft-thru echoes everything it is sent and also
// answers: its input is its own, not a loop, whatever its echo time, also
// while a user monitors it through Midi Through; and once that route goes,
// the next toggle is answered on the same connection.
struct SoftThruCase
{
    double echoMs;
    bool monitored;   // its MIDI out routed into Midi Through as well
};

class SoftThru : public ::testing::TestWithParam<SoftThruCase> {};

TEST_P (SoftThru, TheAmplifiersOwnPairNotALoop)
{
    const auto c = GetParam();
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 USB MIDI");
    amp.setSoftThru (c.echoMs);
    amp.plug();
    if (c.monitored)
        midi.addInputRoute (amp.getInputKey(), midi.getLoopbackInputKey());

    TracedLink l (midi);
    auto& link = l.link;
    auto& protocol = l.protocol;
    const auto chosen = l.found();
    EXPECT_TRUE (chosen.contains ("output 1 \"RX370 USB MIDI\", input 1 \"RX370 USB MIDI\"")) << chosen;
    EXPECT_FALSE (chosen.contains ("loop")) << chosen;
    EXPECT_EQ (1, l.trace.matching ("the only request that could be answered there").size());
    const int serial = link.getConnectionSerial();

    if (c.monitored)
        midi.removeInputRoute (amp.getInputKey(), midi.getLoopbackInputKey());
    for (int i = 1; i <= 2; ++i)
    {
        ASSERT_TRUE (protocol.Toggle()) << "toggle " << i << (link.IsConnected() ? ", connected\n" : ", not connected\n")
                                        << l.trace.text();
        ASSERT_TRUE (waitFor ([&] { return protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting; }, 10000));
        EXPECT_EQ (BasicSysexProtocolClass::toggleAnswered, protocol.GetToggleState()) << "toggle " << i << "\n" << l.trace.text();
    }
    EXPECT_EQ (serial, link.getConnectionSerial());
    EXPECT_EQ (2u, countCommand (amp, SysexFrame::cmdAbToggle));
}

INSTANTIATE_TEST_SUITE_P (EchoTimes, SoftThru, ::testing::Values (
    SoftThruCase { 0.5, false }, SoftThruCase { 20.0, false }, SoftThruCase { 0.5, true }, SoftThruCase { 20.0, true }),
    [] (const auto& info) {
        return std::string (info.param.monitored ? "Monitored" : "Alone") + (info.param.echoMs < 1.0 ? "Under1ms" : "20ms");
    });

// --list-ports marks the inputs where the program's loop checks come back,
// and says whose: Midi Through and a soft-thru amplifier echo their own
// output; a route brings another output's. A plain amplifier is not marked.
TEST (LoopAndRoute, ListPortsMarksLoops)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 USB MIDI");
    amp.plug();
    VirtualAmplifier thru (midi, 0x74, 2000, "Soft-thru amp");
    thru.setSoftThru (5.0);
    thru.plug();
    const int keyboardOut = midi.addOutputPort ("Keyboard", nullptr);
    const int keyboardIn = midi.addInputPort ("Keyboard", midi.getClient (keyboardOut));
    midi.addRoute (keyboardOut, midi.getLoopbackOutputKey());   // what the keyboard is sent goes into Midi Through
    juce::ignoreUnused (keyboardIn);
    std::ostringstream out;
    ASSERT_TRUE (PortList::print (midi, out, nullptr));

    const auto text = juce::String (out.str());
    const auto inputs = juce::StringArray::fromLines (text.fromFirstOccurrenceOf ("MIDI inputs", false, false));
    const auto lineOf = [&] (const char* name) {
        for (const auto& line : inputs)
            if (line.contains (name))
                return line;
        return juce::String();
    };
    EXPECT_TRUE (lineOf ("Midi Through Port-0").contains ("what output 3 is sent comes back here: a loop or route")) << text;
    EXPECT_TRUE (lineOf ("Soft-thru amp").contains ("what its own output is sent comes back here")) << text;
    EXPECT_FALSE (lineOf ("RX370 USB MIDI").contains ("comes back")) << text;
    EXPECT_FALSE (lineOf ("Keyboard").contains ("comes back")) << text;

    std::ostringstream none;
    EXPECT_FALSE (PortList::print (midi, none, nullptr, "Looper"));
}
