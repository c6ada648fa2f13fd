// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/JuceMidiPortSystem.h"
#include "link/KeptOpenPortSystem.h"
#include "link/MidiInterfaceClass.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"
#include "tests/support/TestWait.h"
#include "upload/Compatibility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
#endif

using Event = SimulatedMidiSystem::Event;
using Route = MidiPortSystem::Route;

namespace
{
    // Checks that KeptOpenPortSystem keeps ports open beneath the handles it gives out, so that a
    // handle can come and go without opening or closing the real port. Calls pass from the test or
    // the link through the wrapper to SimulatedMidiSystem, whose event log and open counts show
    // what truly reached the ports. Counter tallies the messages delivered to one callback. The
    // simulation is declared before the wrapper and the wrapper before the link, so that
    // destruction runs in the opposite order.
    struct Counter : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override { ++count; }
        std::atomic<int> count { 0 };
    };

    int countEvents (const SimulatedMidiSystem& midi, Event::Kind kind, const juce::String& port)
    {
        int n = 0;
        for (const auto& e : midi.getEvents())
            n += e.kind == kind && e.port == port ? 1 : 0;
        return n;
    }
}

// The link asks every output round after round; each port is opened once,
// none is closed while the link searches, and the reader never stops. Once
// connected, the other devices' ports are let go; the amplifier's stay.
TEST (KeptOpenPortSystem, TheLinkOpensEachPortOnceAndTheReaderNeverStops)
{
    SimulatedMidiSystem midi;   // Midi Through, Keyboard, Amp
    midi.addOutputPort ("Keyboard", nullptr);
    midi.addInputPort ("Keyboard");
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    // Silent before it is plugged in, so that the link cannot connect and must keep searching.
    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
    amp.plug();
    KeptOpenPortSystem kept (midi);

    {
        MidiInterfaceClass link (true, true, kept);
        ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
        ASSERT_TRUE (amp.waitForReceived (4, 20000));   // two rounds

        amp.setBehaviour (VirtualAmplifier::Behaviour::normal);
        ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
        ASSERT_TRUE (waitFor ([&] { return midi.getNumOpenInputs() == 1 && midi.getNumOpenOutputs() == 1; }));
        EXPECT_TRUE (midi.isReaderRunning());
    }

    // Every close comes after the last open: nothing was let go mid-search.
    size_t lastOpen = 0, firstClose = SIZE_MAX;
    const auto events = midi.getEvents();
    // SIZE_MAX means no close seen yet. Six opens followed by four closes, with nothing else
    // logged, give lastOpen 5 and firstClose 6. A log without a close would pass here too, which
    // is why the closes are counted per port below.
    for (size_t i = 0; i < events.size(); ++i)
    {
        if (events[i].kind == Event::openInput || events[i].kind == Event::openOutput)
            lastOpen = i;
        else if ((events[i].kind == Event::closeInput || events[i].kind == Event::closeOutput) && firstClose == SIZE_MAX)
            firstClose = i;
    }
    EXPECT_LT (lastOpen, firstClose);

    for (const auto* port : { "Midi Through Port-0", "Keyboard", "Amp" })
    {
        SCOPED_TRACE (port);
        // The wrapper still exists here although the link is gone, so the amplifier's ports have
        // no close in the log.
        const int closes = juce::String (port) == "Amp" ? 0 : 1;
        EXPECT_EQ (1, countEvents (midi, Event::openInput, port));
        EXPECT_EQ (1, countEvents (midi, Event::openOutput, port));
        EXPECT_EQ (closes, countEvents (midi, Event::closeInput, port));
        EXPECT_EQ (closes, countEvents (midi, Event::closeOutput, port));
    }
}

TEST (KeptOpenPortSystem, OnlyStartedHandlesHearAndDeletingOneClosesNothing)
{
    SimulatedMidiSystem midi (false);
    const int key = midi.addInputPort ("In");
    KeptOpenPortSystem kept (midi);
    // The simulation was made with false and has no port but this one, so index 0 is In. key names
    // the port on the simulation's side, id on the client's.
    const auto id = kept.getInputs()[0].identifier;

    Counter a, b;
    auto first = kept.openInput (id, &a);
    auto second = kept.openInput (id, &b);
    first->start();
    midi.sendFromPeer (key, { 0xF0, 0x01, 0xF7 });
    // Without this wait a zero for b could just mean that the message had not arrived yet.
    ASSERT_TRUE (midi.waitUntilIdle (5000));
    EXPECT_EQ (1, a.count.load());
    EXPECT_EQ (0, b.count.load());

    // Removing the first handle must silence a and leave the shared port open for b, which the
    // counts of 1 and 1 confirm.
    first.reset();
    second->start();
    midi.sendFromPeer (key, { 0xF0, 0x02, 0xF7 });
    ASSERT_TRUE (midi.waitUntilIdle (5000));
    EXPECT_EQ (1, a.count.load());
    EXPECT_EQ (1, b.count.load());
    EXPECT_EQ (1, midi.getNumOpenInputs());
    EXPECT_TRUE (midi.isReaderRunning());
}

// The input of a vanished port goes only once another input is started, so
// that the reader is never left without one.
TEST (KeptOpenPortSystem, AVanishedPortsInputGoesOnlyOnceAnotherIsStarted)
{
    SimulatedMidiSystem midi (false);
    const int gone = midi.addInputPort ("Gone");
    KeptOpenPortSystem kept (midi);
    Counter counter;
    // Opened and then dropped without being started through the handle; the wrapper keeps the
    // input open all the same.
    auto handle = kept.openInput (kept.getInputs()[0].identifier, &counter);
    handle.reset();

    midi.removePort (gone);
    EXPECT_TRUE (kept.getInputs().isEmpty());
    EXPECT_EQ (1, midi.getNumOpenInputs());   // still started
    EXPECT_TRUE (midi.isReaderRunning());

    const int next = midi.addInputPort ("Next");
    auto nextHandle = kept.openInput (kept.getInputs()[0].identifier, &counter);
    nextHandle->start();
    kept.getInputs();
    EXPECT_EQ (1, midi.getNumOpenInputs());   // only the new one
    EXPECT_TRUE (midi.isReaderRunning());

    midi.sendFromPeer (next, { 0xF0, 0x03, 0xF7 });
    ASSERT_TRUE (midi.waitUntilIdle (5000));
    EXPECT_EQ (1, counter.count.load());
}

TEST (KeptOpenPortSystem, AFailedOpenIsTriedAgainNextTime)
{
    SimulatedMidiSystem midi (false);
    midi.addInputPort ("In");
    midi.addOutputPort ("Out", nullptr);
    KeptOpenPortSystem kept (midi);
    Counter counter;

    // The first failure hits openInput and the second openOutput, so the next pair succeeds. A
    // null result must not be remembered for the port.
    midi.failNextOpens (2);
    EXPECT_EQ (nullptr, kept.openInput (kept.getInputs()[0].identifier, &counter));
    EXPECT_EQ (nullptr, kept.openOutput (kept.getOutputs()[0].identifier));
    EXPECT_NE (nullptr, kept.openInput (kept.getInputs()[0].identifier, &counter));
    EXPECT_NE (nullptr, kept.openOutput (kept.getOutputs()[0].identifier));
}

// A USB amplifier's ports are exclusive (the link holds them itself, not
// kept): once connected, every kept port of other devices is let go all the
// same, and only the amplifier's two stay open.
TEST (KeptOpenPortSystem, AnExclusivePairStillLetsEveryOtherPortGo)
{
    // Forwards to the simulation, except that isExclusive answers true for one identifier. This
    // makes the amplifier look like a port that the wrapper must hand straight through instead of
    // keeping.
    class ExclusiveAmp final : public MidiPortSystem
    {
    public:
        ExclusiveAmp (SimulatedMidiSystem& b, juce::String id) : base (b), ampId (std::move (id)) {}
        juce::Array<juce::MidiDeviceInfo> getOutputs() override { return base.getOutputs(); }
        juce::Array<juce::MidiDeviceInfo> getInputs() override  { return base.getInputs(); }
        std::unique_ptr<Output> openOutput (const juce::String& id) override { return base.openOutput (id); }
        std::unique_ptr<Input> openInput (const juce::String& id, juce::MidiInputCallback* cb) override
        {
            return base.openInput (id, cb);
        }
        bool isSameDevice (const juce::MidiDeviceInfo& o, const juce::MidiDeviceInfo& i) const override
        {
            return base.isSameDevice (o, i);
        }
        bool isExclusive (const juce::String& id) const override { return id == ampId; }

    private:
        SimulatedMidiSystem& base;
        const juce::String ampId;
    };

    SimulatedMidiSystem midi;   // Midi Through, Keyboard, Amp
    // The output port is made first, and its client is passed on so that both Keyboard ports
    // belong to the same one.
    midi.addInputPort ("Keyboard", midi.getClient (midi.addOutputPort ("Keyboard", nullptr)));
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    ExclusiveAmp exclusive (midi, midi.getIdentifier (amp.getOutputKey()));
    KeptOpenPortSystem kept (exclusive);

    MidiInterfaceClass link (true, true, kept);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    ASSERT_TRUE (waitFor ([&] { return midi.getNumOpenInputs() == 1 && midi.getNumOpenOutputs() == 1; }));
    // Two ports are open below but none is kept, so the link holds the amplifier's pair directly.
    EXPECT_EQ (0, kept.getNumOpenInputs());
    EXPECT_EQ (0, kept.getNumOpenOutputs());
    EXPECT_TRUE (midi.isReaderRunning());
    // Letting the others go must not have harmed the link: the amplifier still answers.
    EXPECT_TRUE (link.ConfirmWithAmplifier (LinkTiming::answerWaitMs));
}

// The routes are the base's, read again at every call: a connection made or
// removed between two readings shows in the second.
TEST (KeptOpenPortSystem, RoutesAreTheBasesReadAtEveryCall)
{
    class TellingPorts final : public MidiPortSystem
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getOutputs() override { return {}; }
        juce::Array<juce::MidiDeviceInfo> getInputs() override  { return {}; }
        std::unique_ptr<Output> openOutput (const juce::String&) override { return nullptr; }
        std::unique_ptr<Input> openInput (const juce::String&, juce::MidiInputCallback*) override { return nullptr; }
        bool getRoutes (std::vector<Route>& found) override
        {
            ++asked;
            found = routes;
            return tells;
        }

        bool tells = true;
        std::vector<Route> routes;
        int asked = 0;
    };

    struct Case
    {
        const char* what;
        bool tells;
        std::vector<Route> routes;
    };
    const Case cases[] = {
        { "one route", true, { { "14-0", "128-0" } } },
        { "both ways", true, { { "14-0", "128-0" }, { "128-0", "14-0" } } },
        { "removed", true, {} },
        { "cannot tell", false, {} },
        { "made again", true, { { "129-0", "14-0" } } },
    };

    TellingPorts base;
    KeptOpenPortSystem kept (base);
    std::vector<Route> found;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        base.tells = c.tells;
        base.routes = c.routes;
        const int asked = base.asked;
        EXPECT_EQ (c.tells, kept.getRoutes (found));
        EXPECT_EQ (asked + 1, base.asked);
        if (c.tells)
        {
            EXPECT_EQ (c.routes, found);
        }
    }
}

// The product's port system says it can tell routes exactly when there is a
// sequencer to ask (there is none on a build machine without /dev/snd/seq),
// and never off Linux.
TEST (KeptOpenPortSystem, TheProductsPortsTellRoutesOnlyWithASequencer)
{
    JuceMidiPortSystem ports;   // silences alsa-lib's complaints first
    bool hasSequencer = false;
   #if JUCE_LINUX
    snd_seq_t* probe = nullptr;
    hasSequencer = snd_seq_open (&probe, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) >= 0;
    if (hasSequencer)
        snd_seq_close (probe);
   #endif
    std::vector<Route> routes;
    EXPECT_EQ (hasSequencer, ports.getRoutes (routes));
}
