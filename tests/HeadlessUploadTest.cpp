// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"
#include "app/HeadlessUpload.h"
#include "app/Texts.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"
#include "tests/support/TestPreset.h"
#include "tests/support/TestWait.h"
#include "upload/PresetClass.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

using Bytes = std::vector<unsigned char>;

namespace
{
    // A frame of ours with `command` (the link's loop checks, sent while it
    // searches, may carry any byte where our frames have their command).
    bool isOurs (const Bytes& b, unsigned char command)
    {
        // The && matters: the byte at commandPos is read only once isOwnMessage has accepted the
        // message, so foreign or malformed bytes are rejected before they are indexed.
        return SysexFrame::isOwnMessage (b.data(), b.size()) && b[SysexFrame::commandPos] == command;
    }

    // One headless run on a simulated MIDI system (with Midi Through first),
    // with its console output and its support log kept for assertions.
    struct HeadlessRun
    {
        // Deleted before the run as well as after it, so index 0 in the log is the first line of
        // this run.
        HeadlessRun() { logFile.deleteFile(); }
        ~HeadlessRun() { logFile.deleteFile(); }

        // Blocks until the run has ended and returns its exit code. The three helpers are locals,
        // destroyed in reverse order: the uploader goes first, while the report and log it refers
        // to still exist, and all three are gone before a test reads the streams or the file.
        int go (HeadlessUpload::Task task, double timeoutSeconds, const PresetBaseClass& preset)
        {
            ConsoleReport report (out, err, terminal);
            SupportLog log (logFile);
            HeadlessUpload headless (midi, report, &log, stop, portName, &preset);
            return headless.run (task, timeoutSeconds);
        }

        // Runs with the embedded preset. The preset is a local here because the other overload
        // takes it by reference and passes on its address, so it has to outlive the whole blocking
        // call.
        int go (HeadlessUpload::Task task = HeadlessUpload::Task::upload, double timeoutSeconds = 20.0)
        {
            const PresetClass preset;
            return go (task, timeoutSeconds, preset);
        }

        // Reads the file afresh at each call and drops blank lines, so positions count lines with
        // text. A log that was never written gives an empty array, not an error.
        juce::StringArray logLines() const
        {
            juce::StringArray lines;
            lines.addLines (logFile.loadFileAsString());
            lines.removeEmptyStrings();
            return lines;
        }

        // Index of the first log line from `from` on that contains all of `parts`.
        int find (std::initializer_list<const char*> parts, int from = 0) const
        {
            // Positions come from one snapshot of the log. The parts may stand anywhere in the
            // line and in any order, but the match is case-sensitive.
            const auto lines = logLines();
            for (int i = from; i < lines.size(); ++i)
            {
                bool all = true;
                for (auto* p : parts)
                    all = all && lines[i].contains (p);
                if (all)
                    return i;
            }
            // -1 is less than every valid index, so a missing line would pass as the smaller side
            // of an EXPECT_LT. Tests that compare two positions therefore also check the earlier
            // one against 0.
            return -1;
        }

        // Filters everything the amplifier received, in order, down to our frames with this
        // command. Search traffic is left out, so the size of the result can be compared with an
        // exact number of presets, frames or toggles.
        std::vector<Bytes> receivedWithCommand (unsigned char command) const
        {
            std::vector<Bytes> result;
            for (const auto& r : amp.getReceived())
                if (isOurs (r.bytes, command))
                    result.push_back (r.bytes);
            return result;
        }

        // Has to be declared before the amplifier, which is constructed on it and must be
        // destroyed before it.
        SimulatedMidiSystem midi;
        // Model 0x74 with software 2000, which is new enough to be accepted. It is not connected
        // until a test calls plug(), so a test can change its model or software number first.
        VirtualAmplifier amp { midi, 0x74, 2000, "RX370 Amp" };
        // 0 lets the run go on; any test that wants an interruption stores a signal number. Atomic
        // because it may be written from an amplifier callback while run() is reading it.
        std::atomic<int> stop { 0 };
        juce::String portName;   // --port
        bool terminal = false;   // stdout a terminal
        std::ostringstream out, err;
        const juce::File logFile = juce::File::createTempFile (".log");
    };

    // The message the amplifier is expected to receive: a copy of the embedded bytes with the
    // model byte replaced. Comparing whole messages then proves that no other byte was changed on
    // the way.
    Bytes embeddedPresetFor (unsigned char model)
    {
        Bytes b (code.begin(), code.end());
        b[SysexFrame::modelPos] = model;
        return b;
    }
}

TEST (HeadlessUpload, ExitCodeAndReportFollowWhatTheAmplifierDoes)
{
    // 1950 and 1949 are the two sides of the software limit. The case without an amplifier uses
    // 0.25 s because it has to sit out its whole time limit.
    const struct
    {
        const char* name;
        bool plugged;
        int software;
        double timeoutSeconds;
        int exitCode;
        const char* finalState;
        // Empty marks a case that must succeed, which selects the branch of checks at the end of
        // the loop.
        juce::String onStderr;
        size_t presetsReceived;
    } cases[] = {
        { "done", true, 2000, 20.0, CommandLine::exitDone, "final state: done (exit 0)", {}, 1 },
        { "lowest accepted", true, 1950, 20.0, CommandLine::exitDone, "final state: done", {}, 1 },
        { "no amplifier", false, 2000, 0.25, CommandLine::exitNoAmplifier,
          "final state: no amplifier found within 0.25 s (exit 3)", "No amplifier answered within 0.25 s", 0 },
        { "too old", true, 1949, 20.0, CommandLine::exitSoftwareTooOld,
          "final state: software too old: 1949, 1950 needed (exit 4)", strUpdateSwText.trim(), 0 },
    };

    for (const auto& c : cases)
    {
        HeadlessRun run;
        run.amp.setSoftwareNumber (c.software);
        if (c.plugged)
            run.amp.plug();

        const int exitCode = run.go (HeadlessUpload::Task::upload, c.timeoutSeconds);
        const auto log = run.logLines().joinIntoString ("\n");
        EXPECT_EQ (c.exitCode, exitCode) << c.name << ": " << run.err.str();
        EXPECT_EQ (c.presetsReceived, run.receivedWithCommand (SysexFrame::cmdPresetMessage).size()) << c.name;
        EXPECT_TRUE (log.contains (c.finalState)) << c.name << ": " << log;
        // find() gives the first match, so equality with the last index also proves that there is
        // a single final state line. An empty log would give -1 on both sides; the check on the
        // log's text before this one rules that out.
        EXPECT_EQ (run.logLines().size() - 1, run.find ({ "final state:" })) << c.name << ": the final state is last";

        if (c.onStderr.isEmpty())
        {
            // Success must leave stderr completely empty, while the failing cases need only
            // contain their message.
            EXPECT_EQ ("", run.err.str()) << c.name;
            EXPECT_TRUE (juce::String (run.out.str()).endsWith ("Done: the amplifier confirmed the Voxmark.\n")) << c.name << ": " << run.out.str();
        }
        else
        {
            EXPECT_TRUE (juce::String (run.err.str()).contains (c.onStderr)) << c.name << ": " << run.err.str();
            EXPECT_FALSE (juce::String (run.out.str()).contains ("Done")) << c.name;
        }
    }
}

TEST (HeadlessUpload, DoneMeansTheAmplifierGotTheWholePresetAndTheLogTellsHow)
{
    HeadlessRun run;
    // Differs from the default 0x74, so the preset's model byte and the console lines can match
    // only if they follow the amplifier that answered.
    run.amp.setModelId (0x6C);
    run.amp.plug();

    ASSERT_EQ (CommandLine::exitDone, run.go());

    const auto presets = run.receivedWithCommand (SysexFrame::cmdPresetMessage);
    // ASSERT, not EXPECT, because presets[0] is read next.
    ASSERT_EQ (1u, presets.size());
    EXPECT_EQ (embeddedPresetFor (0x6C), presets[0]);

    // Plain lines, one per step, no bar: stdout is not a terminal here.
    EXPECT_EQ ("Looking for the amplifier on 4 MIDI ports; no answer yet.\n"
               "Amplifier 0x6C found: reading its software number.\n"
               "Amplifier 0x6C found, software 2000.\n"
               "Uploading the Voxmark: keep the amplifier connected.\n"
               "Done: the amplifier confirmed the Voxmark.\n",
               run.out.str());

    const auto lines = run.logLines();
    // Date, time with three digits of milliseconds, one space, then text. regex_match has to cover
    // the whole line, so nothing may precede the stamp.
    const std::regex stamped (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S.*)");
    for (const auto& line : lines)
        EXPECT_TRUE (std::regex_match (line.toStdString(), stamped)) << line;

    // Both Midi Through and the amplifier listed, the amplifier's reply, the
    // pair, the preset going out, the end; in this order.
    const int outputs = run.find ({ "outputs:", "Midi Through Port-0", "RX370 Amp" });
    const int inputs = run.find ({ "inputs:", "Midi Through Port-0", "RX370 Amp" });
    // Two outputs and two inputs: the 4 MIDI ports that the console line counts.
    const int probe = run.find ({ "round: requests on outputs 0, 1; listening on inputs 0, 1" });
    const int reply = run.find ({ "received", "0x04", "software number 2000" });
    const int pair = run.find ({ "pair", "RX370 Amp" });
    const int sent = run.find ({ "sent", "0x02", "502 bytes" });
    const int last = run.find ({ "final state: done" });
    EXPECT_EQ (0, run.find ({ "--upload", "timeout 20 s" }));
    // With outputs above 0 and each later step above the one before, none of the chained positions
    // can be -1. The inputs line is tied to no other step, so it is checked by itself.
    EXPECT_LT (0, outputs);
    EXPECT_LT (0, inputs);
    EXPECT_LT (outputs, probe);
    EXPECT_LT (probe, reply);
    EXPECT_LT (reply, pair);
    EXPECT_LT (pair, sent);
    EXPECT_LT (sent, last);
    EXPECT_EQ (lines.size() - 1, last);
}

TEST (HeadlessUpload, LinkLostDuringTheUploadIsNeverDone)
{
    HeadlessRun run;
    run.amp.plug();

    // A preset long enough for the frame path: 8 frames, 20 ms apart. The
    // amplifier is pulled out once the first frame has reached it.
    const TestPreset preset (TestPreset::messageOfSize (577));
    // Set by the amplifier's observer and polled by the puller thread, hence atomic.
    std::atomic<bool> frameSeen { false };
    run.amp.setReceiveObserver ([&] (const Bytes& b) {
        if (isOurs (b, SysexFrame::cmdUploadFrame))
            frameSeen = true;
    });
    // Started before go(), which blocks this thread until the run is over. If no frame ever
    // arrives, the wait gives up at its limit and the thread still ends, so join() cannot hang.
    std::thread puller ([&] {
        if (waitFor ([&] { return frameSeen.load(); }, 30000))
            run.amp.unplug();
    });

    const int exitCode = run.go (HeadlessUpload::Task::upload, 20.0, preset);
    puller.join();
    // The observer refers to frameSeen, which is destroyed before run because it was declared
    // later, so it is detached here.
    run.amp.setReceiveObserver (nullptr);

    EXPECT_EQ (CommandLine::exitConnectionLost, exitCode) << run.logLines().joinIntoString ("\n");
    EXPECT_LT (run.receivedWithCommand (SysexFrame::cmdUploadFrame).size(), 8u);
    EXPECT_TRUE (juce::String (run.err.str()).contains ("did not confirm the upload")) << run.err.str();
    EXPECT_FALSE (juce::String (run.out.str()).contains ("Done")) << run.out.str();
    EXPECT_LT (run.find ({ "disconnected" }), run.find ({ "final state: upload not confirmed by the amplifier (exit 5)" }));
    // Needed beside the comparison above, which a missing "disconnected" line (-1) would also
    // satisfy.
    EXPECT_LE (0, run.find ({ "disconnected" })) << run.logLines().joinIntoString ("\n");
}

TEST (HeadlessUpload, ToggleGoesToTheAmplifierAfterTheSameGate)
{
    // One number above the limit and one just below it: the toggle must pass the same software
    // check as an upload.
    for (const int software : { 2000, 1949 })
    {
        HeadlessRun run;
        run.amp.setSoftwareNumber (software);
        run.amp.plug();

        const int exitCode = run.go (HeadlessUpload::Task::toggle);

        const auto toggles = run.receivedWithCommand (SysexFrame::cmdAbToggle);
        // go() always hands over a preset, even for a toggle, so this shows that the task decides
        // what is sent.
        EXPECT_TRUE (run.receivedWithCommand (SysexFrame::cmdPresetMessage).empty());
        if (software == 2000)
        {
            EXPECT_EQ (CommandLine::exitDone, exitCode);
            ASSERT_EQ (1u, toggles.size());
            // Compares the whole frame: the amplifier's model, the toggle command and an empty
            // payload.
            EXPECT_EQ (VirtualAmplifier::makeFrame (0x74, SysexFrame::cmdAbToggle, {}), toggles[0]);
            EXPECT_LE (0, run.find ({ "final state: A / B toggle sent (exit 0)" }));
        }
        else
        {
            EXPECT_EQ (CommandLine::exitSoftwareTooOld, exitCode);
            EXPECT_TRUE (toggles.empty());
        }
    }
}

// The amplifier takes the preset or the toggle and then answers nothing:
// sent is not arrived, so neither run ends as done.
TEST (HeadlessUpload, NoAnswerAfterTheLastByteIsExitFive)
{
    // The command is both the trigger that silences the amplifier and the message counted
    // afterwards.
    const struct
    {
        HeadlessUpload::Task task;
        unsigned char command;
        const char* finalState;
    } cases[] = {
        { HeadlessUpload::Task::upload, SysexFrame::cmdPresetMessage,
          "final state: upload not confirmed by the amplifier (exit 5)" },
        { HeadlessUpload::Task::toggle, SysexFrame::cmdAbToggle,
          "final state: no answer from the amplifier after the toggle (exit 5)" },
    };

    for (const auto& c : cases)
    {
        HeadlessRun run;
        // The amplifier behaves normally until the decisive message arrives, so the search and the
        // software check succeed and only the final answer is missing.
        run.amp.setReceiveObserver ([&run, command = c.command] (const Bytes& bytes) {
            if (isOurs (bytes, command))
                run.amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
        });
        run.amp.plug();

        EXPECT_EQ (CommandLine::exitConnectionLost, run.go (c.task)) << c.finalState;
        // Exactly one: the missing answer must not lead to the message being sent again.
        EXPECT_EQ (1u, run.receivedWithCommand (c.command).size()) << c.finalState;
        EXPECT_LE (0, run.find ({ c.finalState })) << run.logLines().joinIntoString ("\n");
        EXPECT_FALSE (juce::String (run.out.str()).contains ("Done")) << run.out.str();
    }
}

TEST (HeadlessUpload, ASignalEndsTheRunWithoutDoneAndClosesThePorts)
{
    // Before the amplifier is found, and in the middle of an upload.
    for (const bool duringUpload : { false, true })
    {
        HeadlessRun run;
        if (duringUpload)
        {
            run.amp.plug();
            // Each of the frames stores the same value, so the repeats do no harm; the first one
            // already requests the stop in mid-upload.
            run.amp.setReceiveObserver ([&] (const Bytes& b) {
                if (isOurs (b, SysexFrame::cmdUploadFrame))
                    run.stop = 2;
            });
        }
        else
        {
            // Set before go(), with no amplifier plugged in, so the run finds the request while it
            // is still searching.
            run.stop = 2;
        }

        const TestPreset preset (TestPreset::messageOfSize (577));
        const int exitCode = run.go (HeadlessUpload::Task::upload, 20.0, preset);
        run.amp.setReceiveObserver (nullptr);

        // The signal number is added to the base, so the exit code tells which signal ended the
        // run.
        EXPECT_EQ (CommandLine::exitSignalBase + 2, exitCode) << duringUpload;
        EXPECT_FALSE (juce::String (run.out.str()).contains ("Done")) << run.out.str();
        EXPECT_TRUE (juce::String (run.err.str()).contains ("Interrupted")) << run.err.str();
        // An empty part is contained in every line, so without an upload only the first text is
        // really tested.
        EXPECT_LE (0, run.find ({ "final state: interrupted by signal 2", duringUpload ? "during the upload" : "" }));
        EXPECT_EQ (0, run.midi.getNumOpenInputs());
        EXPECT_EQ (0, run.midi.getNumOpenOutputs());
        // An upload under way is let end: every frame went out, none cut.
        EXPECT_EQ (duringUpload ? 8u : 0u, run.receivedWithCommand (SysexFrame::cmdUploadFrame).size());
    }
}

// --port text that leaves nothing to pair says so, naming the direction that
// it misses; only text that matches both is a matter of the amplifier. The
// amplifier is there throughout, under a name the text does not match.
// On a terminal the search is one live line with the time left, redrawn in
// place and replaced by the steps once the amplifier is found; a pipe gets
// the steps only (above).
TEST (HeadlessUpload, OnATerminalTheSearchIsALiveLine)
{
    HeadlessRun run;
    run.terminal = true;
    // 1.5 s of searching is long enough for the countdown to be redrawn from 20 to 19 seconds.
    // Until then the simulated system has just its own output and input, the 2 ports in the
    // expected text.
    std::thread plugLater ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (1500)); run.amp.plug(); });
    const int exitCode = run.go (HeadlessUpload::Task::upload, 20.0);
    // Joined before the ASSERT, which may return early: destroying a thread that is still joinable
    // would terminate the whole test program.
    plugLater.join();
    ASSERT_EQ (CommandLine::exitDone, exitCode) << run.err.str();

    const auto out = juce::String (run.out.str());
    EXPECT_TRUE (out.contains ("\rLooking for the amplifier on 2 MIDI ports; no answer yet. (20 s left)")) << out.quoted();
    EXPECT_TRUE (out.contains ("(19 s left)")) << "redrawn as the time goes: " << out.quoted();
    // A full stop followed by a newline is how the message ends when it is printed as a plain
    // line, as it is without a terminal.
    EXPECT_FALSE (out.contains ("yet.\n")) << "the search left a line of its own: " << out.quoted();
    EXPECT_TRUE (out.contains ("Amplifier 0x74 found, software 2000.\n")) << out.quoted();
    EXPECT_TRUE (out.endsWith ("Done: the amplifier confirmed the Voxmark.\n")) << out.quoted();
}

// No MIDI system: the search ends at its time limit with a status of its
// own, saying why, and never blames the cable.
TEST (HeadlessUpload, NoMidiSystemEndsWithItsOwnStatus)
{
    HeadlessRun run;
    run.amp.plug();
    // The amplifier is plugged in, so the unavailable system is the one reason for failure. The
    // text given here must reappear in both the console message and the log.
    run.midi.setUnavailable ("/dev/snd/seq is missing");

    EXPECT_EQ (CommandLine::exitNoMidiSystem, run.go (HeadlessUpload::Task::upload, 0.5));
    const auto err = juce::String (run.err.str());
    EXPECT_TRUE (err.contains ("No MIDI system can be used: /dev/snd/seq is missing.")) << err;
    EXPECT_FALSE (err.contains ("USB") || err.contains ("cable")) << err;
    EXPECT_LE (0, run.find ({ "final state: no MIDI system: /dev/snd/seq is missing" }))
        << run.logLines().joinIntoString ("\n");
    EXPECT_TRUE (run.amp.getReceived().empty());
}

TEST (HeadlessUpload, PortTextThatMissesADirectionIsNamed)
{
    // The two flags choose which matching ports exist, covering all four combinations. Every case
    // ends with the same exit code, so only the messages tell them apart.
    const struct
    {
        const char* name;
        bool output;
        bool input;
        const char* onStderr;
        const char* finalState;
    } cases[] = {
        { "neither", false, false, "No MIDI port's name contains 'synth' (see --list-ports).",
          "final state: no port named \"synth\" (exit 3)" },
        { "outputs only", true, false, "Only MIDI outputs' names contain 'synth', no input's (see --list-ports).",
          "final state: no input named \"synth\" (exit 3)" },
        { "inputs only", false, true, "Only MIDI inputs' names contain 'synth', no output's (see --list-ports).",
          "final state: no output named \"synth\" (exit 3)" },
        { "both", true, true, "No amplifier answered within 1 s on 2 MIDI ports matching 'synth': check that it is switched on and connected by USB.",
          "final state: no amplifier found within 1 s (exit 3)" },
    };

    for (const auto& c : cases)
    {
        HeadlessRun run;
        // Lower case on purpose to match "Synth Out" and "Synth In": the expected messages hold
        // only if case is ignored.
        run.portName = "synth";
        run.amp.plug();
        if (c.output)
            run.midi.addOutputPort ("Synth Out", nullptr);
        if (c.input)
            run.midi.addInputPort ("Synth In");

        EXPECT_EQ (CommandLine::exitNoAmplifier, run.go (HeadlessUpload::Task::upload, 1.0)) << c.name;
        // Compares all of stderr, so a second message, or advice about the cable in a case where
        // the port text is at fault, would fail here.
        EXPECT_EQ ("voxmark-updater: " + std::string (c.onStderr) + "\n", run.err.str()) << c.name;
        EXPECT_LE (0, run.find ({ c.finalState })) << c.name << ": " << run.logLines().joinIntoString ("\n");
        // The amplifier would have answered, so an empty list proves that the port text kept
        // requests away from its ports.
        EXPECT_TRUE (run.amp.getReceived().empty()) << c.name;
    }
}
