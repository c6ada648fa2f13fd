// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"
#include "app/CommandLineApp.h"
#include "app/ConsoleReport.h"
#include "app/PortList.h"
#include "app/StatusText.h"
#include "app/SupportLog.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace
{
    // Gives a test a log path of its own and removes the file at the end. Locals are destroyed in
    // reverse order, so declare it before the SupportLog that writes to it; the log is then gone
    // before the file is deleted.
    struct TempFile
    {
        ~TempFile() { file.deleteFile(); }
        // Reads the file afresh at each call. Blank lines are dropped, so the line counts in the
        // tests cover lines with text and would not notice an empty one.
        juce::StringArray lines() const
        {
            juce::StringArray l;
            l.addLines (file.loadFileAsString());
            l.removeEmptyStrings();
            return l;
        }
        // createTempFile picks an unused name but creates nothing, so a log opened on it starts
        // without a file unless the test writes one first.
        const juce::File file = juce::File::createTempFile (".log");
    };
}

TEST (SupportLog, AppendsWholeStampedLinesFromManyThreads)
{
    TempFile temp;
    // Text from before the log is opened: if opening truncated the file, this line would be
    // missing from lines[0] below.
    ASSERT_TRUE (temp.file.replaceWithText ("earlier run\n"));

    constexpr int threads = 4, linesPerThread = 200;
    {
        SupportLog log (temp.file);
        ASSERT_TRUE (log.isOpen());
        std::vector<std::thread> writers;
        // The writers borrow the log by reference, so they must be joined before the block
        // destroys it; t is copied because the loop goes on changing it.
        for (int t = 0; t < threads; ++t)
            writers.emplace_back ([&log, t] {
                for (int i = 0; i < linesPerThread; ++i)
                    log.write ("thread " + juce::String (t) + " line " + juce::String (i) + " of a longer text");
            });
        for (auto& w : writers)
            w.join();
        // Newline, tab and the 0x01 character must each come out as one space, so that one write
        // stays one line. The 0x01 is followed by a real space, hence the two spaces before
        // "controls" in the check at the end.
        log.write ("a port\nname\twith\x01 controls");
    }

    const auto lines = temp.lines();
    // The earlier line, 4 * 200 lines from the threads and the one with control characters: 802. A
    // torn or split line would change the count or fail the pattern below.
    ASSERT_EQ (1 + threads * linesPerThread + 1, lines.size());
    EXPECT_EQ (juce::String ("earlier run"), lines[0]);

    // Group 1 is the stamp, 2 the thread, 3 the line number. The thread is a single digit, so the
    // pattern holds for up to ten threads.
    const std::regex line (R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) thread (\d) line (\d+) of a longer text)");
    std::vector<int> next (threads, 0);
    std::string previousStamp;
    for (int i = 1; i <= threads * linesPerThread; ++i)
    {
        std::smatch m;
        // The match results point into this string, so it has to be a named variable that outlives
        // them.
        const auto text = lines[i].toStdString();
        ASSERT_TRUE (std::regex_match (text, m, line)) << text;
        // Each thread's lines whole and in its order; stamps never go back.
        const int t = std::stoi (m[2]);
        // Threads may interleave in any way, but within one thread the numbers must run 0, 1, 2
        // and so on without a gap or a repeat.
        EXPECT_EQ (next[static_cast<size_t> (t)]++, std::stoi (m[3])) << text;
        // The stamp has fixed width and runs from year down to milliseconds, so comparing it as
        // text compares the times. Equal stamps pass, and the empty string before the first line
        // sorts below any stamp.
        EXPECT_LE (previousStamp, m[1].str());
        previousStamp = m[1];
    }
    EXPECT_TRUE (lines[lines.size() - 1].endsWith (" a port name with  controls")) << lines[lines.size() - 1];
}

TEST (SupportLog, TwoWritersOfOneFileKeepEveryLine)
{
    // Two logs on one file, as two processes have: each appends at the end
    // as it is when the line goes out, not where it was when it opened.
    TempFile temp;
    constexpr int linesPerWriter = 500;
    {
        SupportLog first (temp.file), second (temp.file);
        ASSERT_TRUE (first.isOpen() && second.isOpen());
        std::thread other ([&second] {
            for (int i = 0; i < linesPerWriter; ++i)
                second.write ("second " + juce::String (i));
        });
        for (int i = 0; i < linesPerWriter; ++i)
            first.write ("first " + juce::String (i));
        // Once the other thread has ended, the two closing writes come from one thread, so their
        // order in the file is known and can be checked.
        other.join();
        second.write ("second last");
        first.write ("first last");
    }

    const auto lines = temp.lines();
    ASSERT_EQ (2 * linesPerWriter + 2, lines.size());
    int next[2] = { 0, 0 };
    for (int i = 0; i < 2 * linesPerWriter; ++i)
    {
        // A line is "date time first 12": cutting after the first space twice removes the stamp
        // and leaves "first 12". The cut after the next space, below, leaves the number.
        const auto text = lines[i].fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false);
        const int writer = text.startsWith ("first ") ? 0 : 1;
        ASSERT_TRUE (text.startsWith ("first ") || text.startsWith ("second ")) << lines[i];
        // Each writer has its own counter, since the two may interleave freely; a line overwritten
        // by the other writer would leave a gap here.
        EXPECT_EQ (juce::String (next[writer]++), text.fromFirstOccurrenceOf (" ", false, false)) << lines[i];
    }
    EXPECT_TRUE (lines[lines.size() - 2].endsWith (" second last"));
    EXPECT_TRUE (lines[lines.size() - 1].endsWith (" first last"));
}

TEST (SupportLog, AFileThatCannotBeWrittenSaysWhyInTheSystemsWords)
{
    // An unused name keeps leftovers of another run from affecting the cases.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("voxmark-log-test", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const juce::File readOnly = folder.getChildFile ("read-only.log");
    // The line ending is given because JUCE writes "\r\n" by default, and the content is compared
    // with "kept\n" exactly at the end.
    ASSERT_TRUE (readOnly.replaceWithText ("kept\n", false, false, "\n"));
    ASSERT_TRUE (readOnly.setReadOnly (true));

    // Three different causes of failure, so that one fixed message could not pass for all. The
    // second also shows that opening a log does not create missing folders.
    const struct
    {
        const char* name;
        juce::File file;
        const char* reason;   // errno's text
    } cases[] = {
        { "a folder", folder, "Is a directory" },
        { "in a missing folder", folder.getChildFile ("no-such-folder").getChildFile ("x.log"), "No such file or directory" },
        { "a read-only file", readOnly, "Permission denied" },
    };

    for (const auto& c : cases)
    {
        SupportLog log (c.file);
        // Leaving the loop body here also skips the write below, which would otherwise change the
        // content that is checked after the loop.
        if (c.file == readOnly && log.isOpen())
            continue;   // root writes any file; the next test has one that root cannot write
        EXPECT_FALSE (log.isOpen()) << c.name;
       #if JUCE_WINDOWS
        EXPECT_TRUE (log.getError().isNotEmpty()) << c.name;   // the system's own language
       #else
        EXPECT_EQ (juce::String (c.reason), log.getError()) << c.name;
       #endif
        // Writing to a log that did not open must be harmless; for the read-only file, the content
        // check after the loop shows that nothing got in.
        log.write ("goes nowhere");
    }
    EXPECT_EQ (juce::String ("kept\n"), readOnly.loadFileAsString());

    SupportLog writable (folder.getChildFile ("x.log"));
    EXPECT_TRUE (writable.isOpen());
    EXPECT_EQ (juce::String(), writable.getError());

    // Windows refuses to delete a file marked read-only, so the mark comes off before the folder
    // is removed.
    readOnly.setReadOnly (false);
    folder.deleteRecursively();
}

#if ! JUCE_WINDOWS
TEST (SupportLog, AFileThatEvenRootCannotWriteSaysPermissionDenied)
{
    // A sysctl file: its mode holds for root too.
    const juce::File readOnly (geteuid() == 0 ? "/proc/sys/kernel/osrelease" : "/proc/version");
    SupportLog log (readOnly);
    if (log.isOpen())
        GTEST_SKIP() << readOnly.getFullPathName() << " is writable here";
    EXPECT_EQ (juce::String ("Permission denied"), log.getError());
    // The sentence is built from getName() and getError(), so this also holds getName() to the
    // full path.
    EXPECT_EQ (juce::String ("cannot write the log file '" + readOnly.getFullPathName() + "': Permission denied"),
               CommandLine::cannotWriteLog (log.getName(), log.getError()));
}
#endif

TEST (PortList, PrintsOutputsAndInputsInProbeOrderWithIdentifiers)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier other (midi, 0x10, 1, "Synth");
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 Amp");
    other.plug();
    amp.plug();
    const auto outputs = midi.getOutputs();
    const auto inputs = midi.getInputs();
    // The simulated system brings "Midi Through Port-0" by default, and each plugged amplifier
    // adds one output and one input. The sizes are asserted because the lists are indexed below.
    ASSERT_EQ (3, outputs.size());
    ASSERT_EQ (3, inputs.size());

    TempFile temp;
    SupportLog log (temp.file);
    std::ostringstream out;
    PortList::print (midi, out, &log);

    // Names and identifiers come from the system's own lists, so the test fixes the layout and the
    // order but not how identifiers are made up. Only input 0 carries the note, as the through
    // port is the one that returns what it is sent.
    juce::String expected = "MIDI outputs, probed in this order:\n";
    for (int i = 0; i < 3; ++i)
        expected << "  " << i << "  " << outputs[i].name << "  [" << outputs[i].identifier << "]\n";
    expected << "MIDI inputs, all heard while the outputs are probed:\n";
    for (int i = 0; i < 3; ++i)
        expected << "  " << i << "  " << inputs[i].name << "  [" << inputs[i].identifier << "]"
                 << (i == 0 ? "  (what its own output is sent comes back here: a thru port or MIDI soft-thru)" : "") << "\n";
    EXPECT_EQ (expected, juce::String (out.str()));
    EXPECT_TRUE (out.str().find ("0  Midi Through Port-0") != std::string::npos);
    EXPECT_TRUE (out.str().find ("2  RX370 Amp") != std::string::npos);

    // The log is still open here, so its lines must reach the file as they are written, not when
    // it closes. It puts each list on a single line, with the returning inputs on a third.
    const auto lines = temp.lines();
    ASSERT_EQ (3, lines.size());
    EXPECT_TRUE (lines[0].contains ("outputs: 0 \"Midi Through Port-0\"")) << lines[0];
    EXPECT_TRUE (lines[1].contains ("2 \"RX370 Amp\" [" + inputs[2].identifier + "]")) << lines[1];
    EXPECT_TRUE (lines[2].endsWith ("inputs where our own messages come back: 0 \"Midi Through Port-0\" ["
                                    + inputs[0].identifier
                                    + "]: what its own output is sent comes back here: a thru port or MIDI soft-thru"))
        << lines[2];
}

namespace
{
    // Ports of which some cannot be opened, with a reason, as a hardware port
    // that another program holds; counts what was opened and let go.
    class RefusingPorts final : public MidiPortSystem
    {
    public:
        // One class serves as both output and input, so a single counter covers both kinds. It
        // holds a reference to the owner's counter, so the RefusingPorts must outlive its handles.
        struct Handle final : Output, Input
        {
            explicit Handle (int& open) : count (open) { ++count; }
            ~Handle() override { --count; }
            void sendMessageNow (const juce::MidiMessage&) override {}
            void start() override {}
            void stop() override {}
            int& count;
        };

        juce::Array<juce::MidiDeviceInfo> getOutputs() override { return ports; }
        juce::Array<juce::MidiDeviceInfo> getInputs() override { return ports; }

        std::unique_ptr<Output> openOutput (const juce::String& identifier) override
        {
            return open (identifier) ? std::make_unique<Handle> (numOpen) : nullptr;
        }

        std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override
        {
            // A missing callback is refused before open() is reached, so it is not recorded as an
            // attempt.
            return callback != nullptr && open (identifier) ? std::make_unique<Handle> (numOpen) : nullptr;
        }

        juce::String getLastOpenError() const override { return lastError; }
        void releaseAllExcept (const juce::String&, const juce::String&) override { ++releases; }

        // The same three ports stand in both lists, one for each outcome: opens, refused with a
        // reason, refused without one.
        const juce::Array<juce::MidiDeviceInfo> ports { juce::MidiDeviceInfo ("Midi Through Port-0", "14-0"),
                                                        juce::MidiDeviceInfo ("Serial MIDI 1", "20-0"),
                                                        juce::MidiDeviceInfo ("Gone", "21-0") };
        juce::StringArray attempts;
        int numOpen = 0, releases = 0;

    private:
        // Sets the error afresh on each attempt, so a reason never carries over: after "20-0"
        // fails with its text, "21-0" fails with an empty one and must be printed as "no reason
        // given".
        bool open (const juce::String& identifier)
        {
            attempts.add (identifier);
            lastError = identifier == "20-0" ? "another program may be using the device" : juce::String();
            return identifier == "14-0";
        }

        juce::String lastError;
    };
}

TEST (PortList, MarksPortsThatCannotBeOpenedWithTheReason)
{
    RefusingPorts ports;
    TempFile temp;
    SupportLog log (temp.file);
    std::ostringstream out;
    PortList::print (ports, out, &log);

    const juce::String list = "  0  Midi Through Port-0  [14-0]\n"
                              "  1  Serial MIDI 1  [20-0]  (cannot be opened: another program may be using the device)\n"
                              "  2  Gone  [21-0]  (cannot be opened: no reason given)\n";
    // The same text is expected under both headings, because the ports behave alike as outputs and
    // as inputs.
    EXPECT_EQ ("MIDI outputs, probed in this order:\n" + list + "MIDI inputs, all heard while the outputs are probed:\n" + list,
               juce::String (out.str()));

    // Each port tried once as an output and once as an input, and nothing kept.
    EXPECT_EQ (juce::String ("14-0 20-0 21-0 14-0 20-0 21-0"), ports.attempts.joinIntoString (" "));
    EXPECT_EQ (0, ports.numOpen);
    EXPECT_GE (ports.releases, 1);

    const auto lines = temp.lines();
    // One line for each list, then one for the outputs and one for the inputs that cannot be
    // opened.
    ASSERT_EQ (4, lines.size());
    EXPECT_TRUE (lines[2].contains ("outputs that cannot be opened: 1 \"Serial MIDI 1\" [20-0]: another program may be"
                                    " using the device, 2 \"Gone\" [21-0]: no reason given")) << lines[2];
    EXPECT_TRUE (lines[3].contains ("inputs that cannot be opened: 1 \"Serial MIDI 1\" [20-0]")) << lines[3];
}

// Without a MIDI system there is nothing to list: its reason, the exit
// status of its own, and nothing that sends the user to the cable.
TEST (PortList, WithoutAMidiSystemSaysWhyAndExitsWithItsStatus)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "RX370 Amp");
    amp.plug();
    const juce::String why = "the ALSA sequencer cannot be opened: No such file or directory";
    // The amplifier is already plugged in, so an empty listing below comes from the missing system
    // and not from a lack of ports.
    midi.setUnavailable (why);

    TempFile temp;
    SupportLog log (temp.file);
    std::ostringstream out, err;
    EXPECT_EQ (CommandLine::exitNoMidiSystem, CommandLineApp::listPorts (midi, {}, &log, out, err));

    // The expected text is built through StatusText from the same status, so the wording can
    // change there without touching this test.
    Status status;
    status.kind = Status::Kind::noMidiSystem;
    status.detail = why;
    EXPECT_EQ ("voxmark-updater: " + StatusText::describe (status).text() + "\n", juce::String (err.str()));
    EXPECT_TRUE (juce::String (err.str()).contains (why)) << err.str();
    // The whole message is searched, regardless of case, and it includes the reason, so the reason
    // chosen above must not contain these words either.
    for (const char* blame : { "USB", "cable", "connect" })
        EXPECT_FALSE (juce::String (err.str()).containsIgnoreCase (blame)) << err.str();
    EXPECT_EQ ("", out.str());
    EXPECT_TRUE (temp.lines().joinIntoString ("\n").contains (why));

    // With a system: the lists, or the --port text that matches nothing.
    midi.setUnavailable ({});
    std::ostringstream listed, none, quiet;
    EXPECT_EQ (CommandLine::exitDone, CommandLineApp::listPorts (midi, {}, nullptr, listed, quiet));
    EXPECT_TRUE (listed.str().find ("RX370 Amp") != std::string::npos) << listed.str();
    // Neither "Midi Through Port-0" nor "RX370 Amp" contains "synth". A filter without a match has
    // an exit status different from that of a missing MIDI system.
    EXPECT_EQ (CommandLine::exitNoAmplifier, CommandLineApp::listPorts (midi, "synth", nullptr, listed, none));
    EXPECT_EQ ("voxmark-updater: no MIDI port's name contains 'synth'\n", none.str());
    EXPECT_EQ ("", quiet.str());
}

TEST (PortList, SaysNoneWhenThereAreNoPorts)
{
    // Passing false leaves out the through port, so both lists are really empty; the null log must
    // be accepted too.
    SimulatedMidiSystem midi (false);
    std::ostringstream out;
    PortList::print (midi, out, nullptr);
    EXPECT_EQ ("MIDI outputs, probed in this order:\n  none\n"
               "MIDI inputs, all heard while the outputs are probed:\n  none\n",
               out.str());
}

TEST (ConsoleReport, BarOnATerminalPlainLinesOtherwise)
{
    for (const bool terminal : { true, false })
    {
        std::ostringstream out, err;
        ConsoleReport report (out, err, terminal);
        report.step ("Looking");
        // The repeated 0.1 must not draw the bar again. Without a terminal, all five calls
        // together give the one line "Uploading".
        for (const double p : { 0.0, 0.1, 0.1, 0.55, 1.0 })
            report.progress ("Uploading", p);
        report.step ("Done.");
        report.problem ("trouble");

        const std::string bar0 = "\rUploading [------------------------------]   0%";
        const std::string bar10 = "\rUploading [###---------------------------]  10%";
        // The bar has 30 cells: 0.55 of them is 16.5, shown as 16 filled and 14 empty, while the
        // percentage reads 55.
        const std::string bar55 = "\rUploading [################--------------]  55%";
        const std::string bar100 = "\rUploading [##############################] 100%";
        const auto expected = terminal ? "Looking\n" + bar0 + bar10 + bar55 + bar100 + "\nDone.\n"
                                       : std::string ("Looking\nUploading\nDone.\n");
        EXPECT_EQ (expected, out.str()) << terminal;
        EXPECT_EQ ("voxmark-updater: trouble\n", err.str());
    }
}

// The live line: redrawn in place on a terminal, cleared by whatever comes
// next, never longer than the line; without a terminal, nothing of it.
TEST (ConsoleReport, LiveLineIsRedrawnInPlaceAndOnlyOnATerminal)
{
    const juce::String longText = "Looking on 12 MIDI ports named 'a very long port name that goes on and on and on'; 25 s left";
    // Makes sure the text really is too long; otherwise the cut would go untested if liveWidth
    // grew.
    ASSERT_GT (longText.length(), ConsoleReport::liveWidth);

    for (const bool terminal : { true, false })
    {
        std::ostringstream out, err;
        ConsoleReport report (out, err, terminal);
        report.step ("Looking");
        report.live ("Asking 3 MIDI ports; 29 s left");
        report.live ("Asking 3 MIDI ports; 29 s left");   // the same: not drawn again
        // The tab and the escape character must each become a space. Passed through, the sequence
        // would clear the user's screen; here its remainder "[2J" shows as plain text.
        report.live ("Asking 4 MIDI\tports\x1b[2J; 28 s left");
        report.live (longText);
        report.step ("Found");
        report.live ("Waiting");
        // Live line and bar replace each other: the bar first clears "Waiting", and the next live
        // line first ends the bar with a newline, so the bar stays readable.
        report.progress ("Uploading", 0.5);
        report.live ("Waiting");
        // The problem goes to the error stream with its leading spaces trimmed, but the live line
        // on the output stream must still be cleared first.
        report.problem ("  trouble");
        report.step ("Done.");

       #if JUCE_WINDOWS
        // Without an erase sequence the old text is covered with spaces and the new text drawn
        // again, which leaves the cursor at its end. The comparison keeps the unsigned subtraction
        // from wrapping: 34 characters over 30 need no padding.
        const auto redraw = [] (const std::string& text, size_t before) {
            return "\r" + text + std::string (before > text.size() ? before - text.size() : 0, ' ') + "\r" + text;
        };
        const auto clear = [] (size_t before) { return "\r" + std::string (before, ' ') + "\r"; };
       #else
        // The escape sequence erases from the cursor to the end of the line, so the old length is
        // not needed; the parameter is there so that both variants are called alike.
        const auto redraw = [] (const std::string& text, size_t) { return "\r" + text + "\x1b[K"; };
        const auto clear = [] (size_t) { return std::string ("\r\x1b[K"); };
       #endif
        const std::string first = "Asking 3 MIDI ports; 29 s left", second = "Asking 4 MIDI ports [2J; 28 s left";
        // Spaces left at the cut are trimmed, so the drawn text can be shorter than liveWidth, and
        // clearing must use its real length.
        const auto cut = longText.substring (0, ConsoleReport::liveWidth).trimEnd().toStdString();
        const std::string bar = "\rUploading [###############---------------]  50%";
        // A step, a problem or the bar ends the live line, so the next one starts with a previous
        // length of 0; the 7 is the length of "Waiting".
        const auto expected = terminal
            ? "Looking\n" + redraw (first, 0) + redraw (second, first.size()) + redraw (cut, second.size())
                  + clear (cut.size()) + "Found\n" + redraw ("Waiting", 0) + clear (7) + bar + "\n"
                  + redraw ("Waiting", 0) + clear (7) + "Done.\n"
            : std::string ("Looking\nFound\nUploading\nDone.\n");
        EXPECT_EQ (expected, out.str()) << terminal;
        EXPECT_EQ ("voxmark-updater: trouble\n", err.str());
    }
}
