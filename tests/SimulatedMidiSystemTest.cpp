// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimulatedMidiSystem.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
    struct Counter : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override { ++count; }
        std::atomic<int> count { 0 };
    };

    // One input port and a way to send on it and see what arrived.
    struct OnePort
    {
        SimulatedMidiSystem midi { false };
        const int key = midi.addInputPort ("In");
        const juce::String id = midi.getInputs()[0].identifier;

        // Sends one message and returns how many reached `counter`.
        int deliveredTo (Counter& counter)
        {
            const int before = counter.count.load();
            midi.sendFromPeer (key, { 0xF0, 0x01, 0xF7 });
            EXPECT_TRUE (midi.waitUntilIdle (5000));
            return counter.count.load() - before;
        }

        std::unique_ptr<MidiPortSystem::Input> startedInput (Counter& counter)
        {
            auto input = midi.openInput (id, &counter);
            input->start();
            return input;
        }
    };
}

// The reader is told to end when the last started input stops; an input
// started before it has ended gets nothing, for as long as any input stays
// started. This is what deleting the old input before the new one starts
// (or deleting it when the next open fails) leads to. The reader's clock is
// held still, so that the new input starts inside the last poll however long
// the machine takes between the two steps.
TEST (SimulatedMidiSystem, AnInputStartedWhileTheReaderEndsStaysDeafUntilEveryInputStops)
{
    OnePort p;
    std::atomic<double> clockMs { 1000.0 };
    p.midi.setReaderClock ([&] { return clockMs.load(); });
    Counter first, second, third;

    auto a = p.startedInput (first);
    EXPECT_EQ (1, p.deliveredTo (first));

    clockMs = 1010.0;
    a.reset();                          // the last started input: the reader ends at 1100
    auto b = p.startedInput (second);   // before it has ended
    EXPECT_FALSE (p.midi.isReaderRunning());
    EXPECT_EQ (0, p.deliveredTo (second));

    clockMs = 1000.0 + SimulatedMidiSystem::readerPollMs * 3;   // the reader has ended
    EXPECT_FALSE (p.midi.isReaderRunning());
    EXPECT_EQ (0, p.deliveredTo (second));   // still deaf: nothing restarts it

    b.reset();                          // every input stopped, the reader has ended
    auto c = p.startedInput (third);
    EXPECT_TRUE (p.midi.isReaderRunning());
    EXPECT_EQ (1, p.deliveredTo (third));
}

TEST (SimulatedMidiSystem, StartingTheNewInputBeforeTheOldOneStopsKeepsTheReader)
{
    OnePort p;
    Counter first, second;

    auto a = p.startedInput (first);
    auto b = p.startedInput (second);
    a.reset();
    EXPECT_TRUE (p.midi.isReaderRunning());
    EXPECT_EQ (1, p.deliveredTo (second));
}

TEST (SimulatedMidiSystem, OpensFailForTheCountGivenAndForVanishedPorts)
{
    OnePort p;
    Counter counter;
    p.midi.failNextOpens (2);
    EXPECT_EQ (nullptr, p.midi.openInput (p.id, &counter));
    EXPECT_EQ (nullptr, p.midi.openInput (p.id, &counter));
    EXPECT_NE (nullptr, p.midi.openInput (p.id, &counter));

    p.midi.removePort (p.key);   // listed a moment ago, gone now
    EXPECT_EQ (nullptr, p.midi.openInput (p.id, &counter));
}
