// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateSession.h"
#include "sim/SimulatedMidiSystem.h"
#include "link/SysexFrame.h"
#include "sim/VirtualAmplifier.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace
{
    // Ticks the session as a front end does, until `done` or the time is up;
    // false then.
    bool tickUntil (UpdateSession& session, const std::function<bool()>& done, int timeoutMs = 20000)
    {
        // The time waited is the sum of the sleeps, not a clock reading, so slow ticks stretch the
        // real limit beyond timeoutMs.
        for (int waited = 0; waited < timeoutMs; waited += LinkTiming::tickIntervalMs)
        {
            // Ticking comes before the check, so `done` is judged on a state at least one tick
            // newer than the caller's last action.
            session.tick();
            if (done())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (LinkTiming::tickIntervalMs));
        }
        return false;
    }

    // Gives what follows `prefix` in the lines that start with it. Order and repeats are kept,
    // because the caller compares neighbours to find a sentence logged twice.
    juce::StringArray traced (const juce::StringArray& lines, const juce::String& prefix)
    {
        juce::StringArray found;
        for (const auto& l : lines)
            if (l.startsWith (prefix))
                found.add (l.fromFirstOccurrenceOf (prefix, false, false));
        return found;
    }
}

// What the status says before any amplifier is found, for each thing that
// stands in the way, in the same words for every front end.
TEST (UpdateSession, SaysWhatStandsInTheWay)
{
    // An empty `unavailable` or `held` skips that obstacle, while `filter` is handed to the
    // session even when empty. In "no amplifier" nothing is plugged, so the 2 ports in its text
    // come from the loopback alone.
    const struct
    {
        const char* name;
        bool loopback;   // Midi Through listed
        bool amplifier;
        int software;
        juce::String unavailable, held, filter;
        Status::Kind kind;
        juce::String text;
    } cases[] = {
        { "no MIDI system", true, true, 2000, "/dev/snd/seq is missing", {}, {},
          Status::Kind::noMidiSystem, "No MIDI system can be used: /dev/snd/seq is missing." },
        { "no ports", false, false, 2000, {}, {}, {}, Status::Kind::noPorts, "No MIDI ports at all: connect the amplifier by USB." },
        { "no amplifier", true, false, 2000, {}, {}, {}, Status::Kind::looking,
          "Looking for the amplifier on 2 MIDI ports; no answer yet." },
        { "held by another program", true, true, 2000, {}, "RX370 Amp", {}, Status::Kind::portHeld,
          "Another program holds the port \"RX370 Amp\": close that program." },
        { "no port named so", true, true, 2000, {}, {}, "synth", Status::Kind::portsFiltered,
          "No MIDI port's name contains 'synth' (see --list-ports)." },
        { "too old", true, true, 1949, {}, {}, {}, Status::Kind::tooOld,
          "The amplifier's software is too old: 1949; 1950 or newer is needed." },
        { "found", true, true, 2000, {}, {}, {}, Status::Kind::found, "Amplifier 0x74 found, software 2000. Upload is ready." },
        { "found, named", true, true, 1950, {}, {}, "rx370", Status::Kind::found,
          "Amplifier 0x74 found, software 1950. Upload is ready." },
    };

    for (const auto& c : cases)
    {
        // Declared before the amplifier and the session that are built on it, so it is destroyed
        // after both.
        SimulatedMidiSystem midi (c.loopback);
        VirtualAmplifier amp (midi, 0x74, c.software, "RX370 Amp");
        if (c.unavailable.isNotEmpty())
            midi.setUnavailable (c.unavailable);
        if (c.held.isNotEmpty())
            midi.holdPort (c.held, "the device is in use by another program");
        if (c.amplifier)
            amp.plug();

        // The log callback holds references to `lines` and `linesLock`, so both must outlive the
        // session and are declared ahead of it.
        juce::StringArray lines;
        std::mutex linesLock;
        UpdateSession session (midi, [&] (const juce::String& l) { const std::lock_guard<std::mutex> g (linesLock); lines.add (l); },
                               c.filter);
        // Starting has to succeed even with no usable MIDI system: that obstacle is told through
        // the status, not by a failed start.
        ASSERT_TRUE (session.start()) << c.name;
        // An expectation rather than an assertion: after a timeout the text and the log are still
        // compared, and the remaining cases still run.
        EXPECT_TRUE (tickUntil (session, [&] { return session.getStatus().kind == c.kind; })) << c.name << ": "
            << session.getSentence().text();
        EXPECT_EQ (c.text, session.getSentence().text()) << c.name;
        session.tick();   // the tick after the news writes it, as the front ends tick on
        // `lines` is read below without its lock, so the session is shut down first.
        session.shutdown();

        // The log says what the user was told, each sentence once when it changed.
        const auto said = traced (lines, "status: ");
        // The match is on the whole sentence after the prefix. Other sentences may stand before it
        // in the log.
        EXPECT_TRUE (said.contains (c.text)) << c.name << ": " << said.joinIntoString (" | ");
        // Only neighbours are compared: A, B, A passes and A, A fails.
        for (int i = 1; i < said.size(); ++i)
            EXPECT_NE (said[i - 1], said[i]) << c.name;
    }
}

// After "Done" every toggle says something new: its number, answered or not;
// the amplifier unplugged is said, and so is an upload it did not confirm.
TEST (UpdateSession, EachClickIsAnsweredVisibly)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 Amp");
    amp.plug();
    UpdateSession session (midi);
    ASSERT_TRUE (session.start());
    // A reference into the session, usable only as long as the session lives.
    auto& sequence = session.getSequence();
    ASSERT_TRUE (tickUntil (session, [&] { return sequence.canUpload(); }));

    sequence.requestUpload();
    ASSERT_TRUE (tickUntil (session, [&] { return sequence.isDone(); }));
    EXPECT_EQ (juce::String ("Done: the amplifier confirmed the Voxmark."), session.getSentence().text());

    juce::StringArray seen;
    for (int i = 1; i <= 3; ++i)
    {
        // Checked with no tick in between: once the last result shows, the next toggle must
        // already be allowed.
        ASSERT_TRUE (sequence.canToggle()) << i;
        sequence.requestToggle();
        // From the second round on the kind was `toggled` before this click too, so the number in
        // the sentence below is what proves the answer is new.
        ASSERT_TRUE (tickUntil (session, [&] { return session.getStatus().kind == Status::Kind::toggled; })) << i;
        EXPECT_EQ ("A / B toggle " + juce::String (i) + " answered by the amplifier.", session.getSentence().text());
        EXPECT_FALSE (seen.contains (session.getSentence().text())) << "the same words after another click";
        seen.add (session.getSentence().text());
    }

    // The count goes on without an answer: after three answered toggles, the unanswered one is
    // number 4.
    amp.setSilentAfter (SysexFrame::cmdAbToggle);
    sequence.requestToggle();
    ASSERT_TRUE (tickUntil (session, [&] { return session.getStatus().kind == Status::Kind::toggleUnanswered; }));
    EXPECT_EQ (juce::String ("A / B toggle 4 not answered: it may not have arrived."), session.getSentence().text());

    amp.unplug();
    ASSERT_TRUE (tickUntil (session, [&] { return ! session.getLink().IsConnected() && sequence.getState() == UpdateSequence::waitingForDevice; }));
    EXPECT_EQ (juce::String ("A / B toggle 4 not answered: it may not have arrived."), session.getSentence().text())
        << "kept while looking, until an amplifier is found";
}

TEST (UpdateSession, AnUploadNotConfirmedIsSaidUntilAnAmplifierIsFound)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 Amp");
    // Set before plugging in, yet the amplifier must still be found and allow an upload: the
    // silence begins only with the preset message.
    amp.setSilentAfter (SysexFrame::cmdPresetMessage);
    amp.plug();
    UpdateSession session (midi);
    ASSERT_TRUE (session.start());
    auto& sequence = session.getSequence();
    ASSERT_TRUE (tickUntil (session, [&] { return sequence.canUpload(); }));
    sequence.requestUpload();
    ASSERT_TRUE (tickUntil (session, [&] { return session.getStatus().kind == Status::Kind::notConfirmed; }));
    EXPECT_EQ (juce::String ("The amplifier did not confirm the upload: connect it again to upload again."),
               session.getSentence().text());

    // Said while looking, until an amplifier is found.
    amp.unplug();
    ASSERT_TRUE (tickUntil (session, [&] { return sequence.getState() == UpdateSequence::waitingForDevice; }));
    EXPECT_EQ (Status::Kind::notConfirmed, session.getStatus().kind);
    // A second amplifier, without the silence set on the first, so that finding it can replace the
    // kept sentence.
    VirtualAmplifier other (midi, 0x74, 2000, "Other Amp");
    other.plug();
    ASSERT_TRUE (tickUntil (session, [&] { return session.getStatus().kind == Status::Kind::found; }))
        << session.getSentence().text();
}
