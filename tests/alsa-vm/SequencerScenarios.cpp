// Voxmark Updater - the VM test's sequencer scenarios: the link on JUCE's MIDI
// against voxmark-virtual-amp as a sequencer client, beside Midi Through and
// VirMIDI ports; other programs' clients and routes, ports that flap, a late
// amplifier, one that goes and comes back.
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/alsa-vm/VmHarness.h"

#include "link/Drv8x7.h"
#include "link/JuceMidiPortSystem.h"
#include "link/SysexFrame.h"
#include "tests/support/TestPreset.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VmTest
{
    namespace
    {
        // A client whose readable port comes and goes every few milliseconds, so
        // that a port listed a moment ago is often gone when it is opened.
        class FlappingPort
        {
        public:
            // If the sequencer opens, a worker thread makes and deletes the port until the
            // destructor stops it. The thread uses seq, quit and cycles through this, which works
            // because it starts in the constructor's body, after every member has been
            // initialised, including those declared below.
            FlappingPort()
            {
                if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
                {
                    // A null handle is the sign of failure that ok() reports and the destructor
                    // tests, so a handle that was not opened is not closed. Returning here also
                    // leaves worker without a thread, which is why the destructor asks joinable()
                    // first.
                    seq = nullptr;
                    return;
                }
                snd_seq_set_client_name (seq, "Flapping");
                worker = std::thread ([this] {
                    // A fixed seed gives the same sequence of pauses in every run, so the port's
                    // rhythm differs between runs only by scheduling. The arithmetic is unsigned
                    // and wraps at 2^32, which is well defined.
                    unsigned int state = 0x1234;
                    while (! quit.load())
                    {
                        const int port = snd_seq_create_simple_port (seq, "Flapping",
                                                                     SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                                     SND_SEQ_PORT_TYPE_MIDI_GENERIC);
                        state = state * 1103515245u + 12345u;
                        // The upper half of state, modulo 20, plus 2 gives a pause of 2 to 21 ms.
                        // From the seed 0x1234 the first step makes state 1305200733; shifted
                        // right by 16 that is 19915, modulo 20 is 15, so the first port stays for
                        // 17 ms.
                        pauseFor (static_cast<int> (2 + (state >> 16) % 20));
                        if (port >= 0)
                            snd_seq_delete_simple_port (seq, port);
                        // Counted once per pass, after the port is gone and before the pause
                        // without it. The scenario reads the count while this thread still runs,
                        // hence the atomic.
                        ++cycles;
                        state = state * 1103515245u + 12345u;
                        pauseFor (static_cast<int> (2 + (state >> 16) % 20));
                    }
                });
            }

            ~FlappingPort()
            {
                // The order matters: the worker uses seq without a lock, so it must have ended
                // before the handle is closed. It looks at quit only at the top of its loop, so
                // the join can last for the rest of one pass, up to two pauses of 21 ms each plus
                // the port calls.
                quit.store (true);
                if (worker.joinable())
                    worker.join();
                if (seq != nullptr)
                    snd_seq_close (seq);
            }

            bool ok() const { return seq != nullptr; }
            std::atomic<int> cycles { 0 };

        private:
            snd_seq_t* seq = nullptr;
            std::atomic<bool> quit { false };
            std::thread worker;
        };

        // What aseqdump printed on the System Announce port: every announcement,
        // and of them those that open or let go one hardware port (its
        // subscriptions, and the starts and exits of the ports subscribed to it).
        // `total` is -1 when aseqdump could not run.
        struct Announcements
        {
            // With total at -1, hardware is still 0 and means nothing, so a caller has to check
            // total before it reads hardware as "no announcements".
            int total = -1, hardware = 0;
        };

        // Runs aseqdump into a file for a fixed window, ends it, and then reads the file in two
        // passes: the first collects the ports that were subscribed to or from hardwareAddress,
        // the second counts. An address that matches no port, such as "none", gives a hardware
        // count of 0. The call blocks for the window and for the wait before it.
        Announcements countAnnouncements (const std::string& directory, int seconds, const std::string& hardwareAddress)
        {
            const std::string out = directory + "/announce.txt";
            // The output goes to a file, which is parsed after the process has ended, so no line
            // is read half written.
            const pid_t pid = spawnProgram ({ "/bin/aseqdump", "-p", "0:1" }, out, "/dev/null");
            if (pid < 0)
                return {};

            // Counted from the moment its port is connected from 0:1.
            const bool listening = waitUntil ([] {
                const std::string clients = readFile ("/proc/asound/seq/clients");
                const auto at = clients.find ("\"aseqdump\"");
                const auto from = at == std::string::npos ? at : clients.find ("Connected From: 0:1", at);
                // The "Connected From" entry has to lie within aseqdump's own block, before the
                // next client begins; otherwise another client's subscription to 0:1 would count.
                // If aseqdump is the last client listed, the search for the next one gives npos,
                // the largest value, and the comparison still holds.
                return from != std::string::npos && from < clients.find ("\nClient ", at);
            }, Guard::tool, 20);
            // The window begins once the subscription is seen, so the time aseqdump takes to start
            // does not shorten it. Without a subscription there is nothing to wait for.
            if (listening)
                pauseFor (seconds * 1000);
            ::kill (pid, SIGTERM);
            // The child is ended and reaped on both paths, also when it was not seen listening, so
            // it does not outlive this call and has stopped writing before the file is opened.
            int status = 0;
            ::waitpid (pid, &status, 0);

            std::ifstream in (out);
            std::vector<std::string> lines;
            std::string text;
            // Keeps the lines that have the source address 0:1 within their first columns
            // (position 0 to 5) and drops the rest, such as headings or a line that mentions 0:1
            // further on.
            while (std::getline (in, text))
                if (text.find ("0:1") != std::string::npos && text.find ("0:1") < 6)
                    lines.push_back (text);

            // The two groups are the source and the destination. A line holding "20:0 -> 128:1"
            // gives m[1] = "20:0" and m[2] = "128:1"; the hardware port can be on either side,
            // depending on whether it is read or written.
            const std::regex subscription ("([0-9]+:[0-9]+) -> ([0-9]+:[0-9]+)");
            const std::regex startOrExit ("Port (start|exit) +([0-9]+:[0-9]+)");
            std::vector<std::string> subscribedPorts;
            std::smatch m;
            // This pass has to finish before anything is counted: a port must exist before it can
            // be subscribed, so its start is announced ahead of the subscription that shows it
            // belongs to the hardware port. In a single pass that start would be missed.
            for (const auto& l : lines)
                if (std::regex_search (l, m, subscription) && (m[1] == hardwareAddress || m[2] == hardwareAddress))
                    subscribedPorts.push_back (m[1] == hardwareAddress ? m[2] : m[1]);

            Announcements result;
            // Leaves total at -1: lines gathered without a confirmed subscription would say
            // nothing about a window of known length.
            if (! listening)
                return result;
            result.total = static_cast<int> (lines.size());
            // A line counts at most once, either as a subscription of the hardware port or as the
            // start or exit of one of its partners. The second search overwrites m, which is fine
            // because it runs only after the first test has failed.
            for (const auto& l : lines)
                if ((std::regex_search (l, m, subscription) && (m[1] == hardwareAddress || m[2] == hardwareAddress))
                    || (std::regex_search (l, m, startOrExit)
                        && std::find (subscribedPorts.begin(), subscribedPorts.end(), m[2].str()) != subscribedPorts.end()))
                    ++result.hardware;
            return result;
        }
    }

    namespace
    {
        // What the scenarios share: the product's port system, the amplifier
        // and the lists of the first link, and that link (scenarios a to f).
        struct Run
        {
            // The parameters have been moved from by the time amp is built, so amp is given the
            // members. That relies on ampPath and workDir being declared before amp, since members
            // are initialised in order of declaration, not in the order written here.
            Run (std::string amplifier, std::string directory)
                : ampPath (std::move (amplifier)), workDir (std::move (directory)), amp (ampPath, workDir, "amp1")
            {
            }

            const std::string ampPath, workDir;
            AmpProcess amp;
            // Declared before link, which is constructed on it: members are destroyed in reverse
            // order, so the link goes first. Scenarios that make links of their own pass this same
            // object, or a wrapper around it.
            JuceMidiPortSystem ports;
            juce::Array<juce::MidiDeviceInfo> outputs, inputs;
            bool ampListed = false;
            // Positions in the two lists above, or -1 if the amplifier is not there. They hold for
            // that one listing: clients that come or go can shift them, so scenario g follows the
            // positions in the link's trace instead.
            int ampOutput = -1, ampInput = -1;
            // What the links after the first say (scenario g), up to scenario f:
            // made before them, so it outlives each.
            TraceLog linkTrace;
            // Replaced by fresh links in scenario g and released before the first scenario marked
            // gone. Code that runs in between has to take it from here at the time of use and not
            // keep a raw pointer from an earlier scenario.
            std::unique_ptr<MidiInterfaceClass> link;
            bool started = false, connected = false;
            double discoveryMs = 0.0;

            JUCE_DECLARE_NON_COPYABLE (Run)
        };

        // The lists as JUCE shows them, before the link runs (no second thread
        // is enumerating meanwhile); then the first link's discovery.
        void startFirstLink (Run& run)
        {
            // Model 0x74 and software number 2000 are what scenario b expects back from the link.
            // A failed start is only printed here, as there is no scenario yet to charge it to;
            // scenario a then fails because the amplifier is not listed.
            if (! run.amp.start (0x74, 2000))
                line ("INFO cannot start %s", run.ampPath.c_str());
            // Each poll overwrites both lists, so after a timeout they still hold the last
            // reading. The INFO lines and the positions below then describe what was there instead
            // of nothing.
            run.ampListed = waitUntil ([&] {
                run.outputs = run.ports.getOutputs();
                run.inputs = run.ports.getInputs();
                return indexOfName (run.outputs, ampName) >= 0 && indexOfName (run.inputs, ampName) >= 0;
            }, Guard::listing, 50);
            line ("INFO outputs %s", describe (run.outputs).c_str());
            line ("INFO inputs %s", describe (run.inputs).c_str());
            run.ampOutput = indexOfName (run.outputs, ampName);
            run.ampInput = indexOfName (run.inputs, ampName);

            // This link gets no trace, which is why scenario g leaves it out of the checks that
            // read one. Its results are stored and not judged here: scenario a reports started,
            // connected and the time taken.
            run.link = std::make_unique<MidiInterfaceClass> (true, true, run.ports);
            const Stopwatch discoveryStart;
            run.started = run.link->findDeviceThread (g_ModelIDs);
            run.connected = waitUntil ([&] { return run.link->IsConnected(); }, Guard::connection);
            run.discoveryMs = discoveryStart.ms();
        }

        // Makes no link and waits for nothing itself; it judges what startFirstLink stored,
        // together with the amplifier's log.
        void discoveryAmongOtherPorts (Run& run, Scenario& s)
        {
            auto& amp = run.amp;
            const auto& outputs = run.outputs;
            const auto& inputs = run.inputs;
            const auto& ampListed = run.ampListed;
            const auto& ampOutput = run.ampOutput;
            const auto& ampInput = run.ampInput;
            const auto& started = run.started;
            const auto& connected = run.connected;
            const auto& discoveryMs = run.discoveryMs;
            s.expect (ampListed, "the amplifier's port never appeared in both lists");
            s.expect (indexOfName (outputs, "Midi Through") >= 0, "no Midi Through output");
            s.expect (countNames (outputs, "VirMIDI") >= 2, "fewer than two VirMIDI outputs");
            // Both positions must be at least 1, which rejects index 0 as well as -1 for "not
            // found". With the amplifier first in a list, the search could succeed without having
            // to get past another port.
            s.expect (ampOutput > 0 && ampInput > 0, "the amplifier is first in a list");
            s.expect (started, "findDeviceThread refused");
            s.expect (connected, "not connected within the hang guard");
            // Looks through the log from its beginning. This is the amplifier's own evidence that
            // the search reached it, independent of what the link says about itself.
            const auto requests = withCommand (amp.log(), 0, SysexFrame::cmdSwVersionRequest);
            s.expect (! requests.empty(), "the amplifier logged no software-number request");
            s.note ("connected after " + fixed (discoveryMs, 0) + " ms; amplifier output "
                    + std::to_string (ampOutput) + " of " + std::to_string (outputs.size()) + ", input "
                    + std::to_string (ampInput) + " of " + std::to_string (inputs.size())
                    + "; " + std::to_string (requests.size()) + " requests reached it");
        }

        void softwareNumberRead (Run& run, Scenario& s)
        {
            auto& link = run.link;
            const auto& connected = run.connected;
            // The number is waited for separately, so the check does not assume that it is known
            // the moment IsConnected() turns true. Without a connection the wait is skipped and
            // the check fails at once.
            const bool read = connected && waitUntil ([&] { return link->getDeviceSwSvnNo() == 2000; }, Guard::witness);
            s.expect (read, "software number " + std::to_string (link->getDeviceSwSvnNo()) + ", expected 2000");
            // 116 is 0x74 in decimal (7 * 16 + 4), the model the amplifier was started with.
            s.expect (link->getDeviceModelID() == 0x74, "model " + std::to_string (link->getDeviceModelID()) + ", expected 116");
            s.note ("2000 from model 0x74");
        }

        // JUCE 7.0.5 on ALSA: all inputs share one reader thread, told to exit
        // once the count of started inputs drops to 0; an input started before
        // it has gone starts nothing, and from then on nothing is delivered.
        // The search holds every listed input started; once connected it keeps
        // only the pair's. So the discovery is repeated with fresh links, each
        // starting every input again beside the one the last link kept. Every
        // time the reply must be taken on the amplifier's input, a later one
        // than others heard, and the pair must be the amplifier's both ways: a
        // request sent on it reaches it, and the answer comes back on it. Then
        // another program's client comes and goes: the pair's own ports stayed
        // listed and alive, so the connection stays, and the answer asked for
        // after the change counts on it.
        void replyOnALaterInputInEveryDiscovery (Run& run, Scenario& s)
        {
            auto& amp = run.amp;
            auto& ports = run.ports;
            const auto& ampInput = run.ampInput;
            auto& linkTrace = run.linkTrace;
            auto& link = run.link;
            const auto& connected = run.connected;
            // At position 0 the scenario could pass without a reply on a later input, so the
            // position is checked before the discoveries begin.
            s.expect (ampInput >= 1, "the amplifier's input is first in the list, so no reply came on a later input");
            s.expect (connected, "discovery failed");

            // Asks over the link and checks both directions with separate witnesses: the
            // amplifier's log shows whether the request arrived, the link's return value whether
            // the answer came back. The log's length is taken before asking, so older requests do
            // not count. If the request did not arrive, the second check is skipped and one
            // failure is reported.
            const auto bothWays = [&] (const std::string& which) {
                const size_t before = amp.log().size();
                const bool answered = link->ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs);
                const bool reached = waitUntil ([&] {
                    // A logged request counts only if it carries the amplifier's own model byte;
                    // one for another model is passed over.
                    for (const auto& r : withCommand (amp.log(), before, SysexFrame::cmdSwVersionRequest))
                        if (r.bytes[SysexFrame::modelPos] == 0x74)
                            return true;
                    return false;
                }, 5000);
                return s.expect (reached, which + " connected to a pair that is not the amplifier's")
                    && s.expect (answered, which + ": the amplifier's answer did not come back on the pair");
            };
            // The reply taken on the amplifier's input, in a round that heard
            // every input before it too (positions as listed at the time):
            // confirmed afterwards, or chosen at once as the answer to the
            // amplifier's own output.
            int direct = 0;
            // Walks the trace lines of one discovery from `from` on and keeps the amplifier's two
            // positions up to date as it goes, because the "answer on input N" lines use the
            // numbering of the listing before them. It starts from the positions of the first
            // listing, in case a round comes before any listing.
            const auto tookReply = [&] (const std::vector<std::string>& lines, size_t from, const std::string& which) {
                int at = ampInput, out = run.ampOutput;
                bool earlierHeard = false, onAmp = false;
                Round r;
                for (size_t i = from; i < lines.size(); ++i)
                {
                    if (lines[i].rfind ("inputs: ", 0) == 0)
                        at = indexInTracedList (lines[i], ampName);
                    if (lines[i].rfind ("outputs: ", 0) == 0)
                        out = indexInTracedList (lines[i], ampName);
                    // Guards against an amplifier that is missing from the latest listing or is
                    // first in it; neither can show a reply on a later input.
                    if (at >= 1 && parseRound (lines[i], r))
                    {
                        // One round has to hear the whole range. With the amplifier on input 3,
                        // inputs 0, 1, 2 and 3 must be heard in the same round; two rounds that
                        // hear half each do not add up to it.
                        bool all = true;
                        for (int k = 0; k <= at; ++k)
                            all = all && r.hears (k);
                        earlierHeard = earlierHeard || all;
                    }
                    // Compared as whole lines further down, not as a prefix: "answer on input 1"
                    // would otherwise match "answer on input 12" too.
                    const std::string answer = "answer on input " + std::to_string (at);
                    const bool chosenAtOnce = lines[i] == answer + " to output " + std::to_string (out)
                                                            + ", one device: the only request that could be answered there";
                    // Has to come before onAmp is updated: `! onAmp` limits the count to one per
                    // discovery, and to those where the choice at once was the first sign of the
                    // amplifier's answer. If a plain answer line came earlier, the discovery is
                    // not counted as direct.
                    direct += ! onAmp && at >= 1 && chosenAtOnce ? 1 : 0;
                    onAmp = onAmp || (at >= 1 && (lines[i] == answer || chosenAtOnce));
                }
                s.expect (earlierHeard, which + ": no round heard the amplifier's input and every one before it at once");
                s.expect (onAmp, which + ": the reply was not taken on the amplifier's input");
            };
            // A listing the link traced from trace line `from` on with the
            // client's port (or, after one with it, without it).
            const auto tracedListing = [&] (size_t from, bool afterItWent) {
                // The trace is read anew on each call, as the caller polls while the link's thread
                // adds lines.
                const auto lines = linkTrace.all();
                bool with = false;
                for (size_t i = from; i < lines.size(); ++i)
                    if (lines[i].rfind ("inputs: ", 0) == 0)
                    {
                        const bool has = lines[i].find ("\"Extra") != std::string::npos;
                        if (has && ! afterItWent)
                            return true;
                        // A listing without the client proves nothing until one with it has been
                        // seen. For the sequence without, with, without, the call for "there" is
                        // satisfied by the second listing and the call for "gone" by the third,
                        // not by the first.
                        if (with && ! has)
                            return true;
                        with = with || has;
                    }
                return false;
            };

            // The first of the five uses the link that scenarios a and b used; the other four make
            // fresh links. So a full pass gives paired = 5, kept = 4 and four times in the note.
            constexpr int discoveries = 5;
            int paired = 0, kept = 0;
            std::string times;
            for (int d = 0; connected && d < discoveries; ++d)
            {
                const std::string which = "discovery " + std::to_string (d + 1);
                // Taken before the old link is released, so tookReply sees everything traced in
                // this discovery and nothing from the ones before.
                const size_t begun = linkTrace.size();
                if (d > 0)
                {
                    // Released explicitly first: assigning the new link directly would construct
                    // it while the old one still existed, with two links on the same ports at
                    // once.
                    link.reset();
                    link = std::make_unique<MidiInterfaceClass> (true, true, ports);
                    // Set before the search starts, so that the first listing and the first rounds
                    // are in the trace.
                    link->setTrace (linkTrace.function());
                    const Stopwatch t;
                    link->findDeviceThread (g_ModelIDs);
                    const bool found = waitUntil ([&] { return link->IsConnected(); }, Guard::connection);
                    times += (times.empty() ? "" : ", ")
                           + fixed (t.ms(), 0);
                    // Ends the whole scenario's loop and not just this discovery: the checks that
                    // follow need a connected link.
                    if (! s.expect (found, which + " found nothing"))
                        break;
                    tookReply (linkTrace.all(), begun, which);
                }
                if (! bothWays (which))
                    break;
                ++paired;
                if (d == 0)
                    continue;   // that link has no trace

                // Each state read at its moment: once the link has traced a
                // listing with the client, and again once one without it.
                const std::string change = which + ", a client came and went";
                // The serial tells one connection from the next. If the link dropped and
                // reconnected between two polls, IsConnected() would read true both times, but the
                // serial would have changed.
                const int serial = link->getConnectionSerial();
                const size_t from = linkTrace.size();
                // Held by pointer so that the client can be ended at a chosen moment, between the
                // two readings of the connection's state.
                auto extra = std::make_unique<ExtraClient> ("Extra");
                s.expect (extra->ok(), "cannot start the extra client");
                // Polled at a short interval, so that the state read on the next line is close to
                // the moment at which the link noticed the change.
                const bool listed = waitUntil ([&] { return tracedListing (from, false); }, Guard::listing, 5);
                const bool keptWhileThere = link->IsConnected() && link->getConnectionSerial() == serial;
                extra.reset();
                const bool unlisted = waitUntil ([&] { return tracedListing (from, true); }, Guard::listing, 5);
                const bool keptAfter = link->IsConnected() && link->getConnectionSerial() == serial;
                s.expect (listed, change + ": the link traced no listing with its port");
                s.expect (unlisted, change + ": the link traced no listing without its port after it went");
                s.expect (keptWhileThere, change + ": the connection did not stay while the client was there");
                s.expect (keptAfter, change + ": the connection did not stay once the client went");
                const auto lines = linkTrace.all();
                // Looks for a drop that the two readings could have missed. Each "disconnected: "
                // line traced since the client came is a failure of its own, with the line's text
                // as the message.
                for (size_t i = from; i < lines.size(); ++i)
                    s.expect (lines[i].rfind ("disconnected: ", 0) != 0, change + ": " + lines[i]);
                if (! bothWays (change))
                    break;
                // Checked again after the exchange, since asking the amplifier takes time in which
                // the link could have moved to a new connection and answered on that.
                if (! s.expect (link->getConnectionSerial() == serial, change + ": the answer came on another connection"))
                    break;
                ++kept;
            }
            s.note (std::to_string (paired) + " discoveries, each hearing inputs 0.." + std::to_string (ampInput)
                    + " at once and taking the reply on input " + std::to_string (ampInput) + " ("
                    + std::to_string (direct) + " chosen at once as the only request that could be answered there)"
                    + ", each paired with the amplifier both ways; fresh links took " + times
                    + " ms; a client came and went " + std::to_string (kept)
                    + " times, the connection kept and answered on each time");
        }

        void embeddedPresetByteIdentical (Run& run, Scenario& s)
        {
            auto& amp = run.amp;
            auto& link = run.link;
            const PresetClass preset;
            // The protocol object is given pointers to the link and the preset. Both are declared
            // before it here, so they still exist when it is destroyed; a changed order would
            // leave it with dangling pointers at the end of the scope.
            BasicSysexProtocolClass protocol (link.get(), &preset);
            const size_t before = amp.log().size();
            s.expect (uploadAndWait (protocol), "upload did not finish");
            std::vector<Received> presets;
            // The wait's own result is ignored because the count below judges it: after a timeout
            // presets is empty and the size check fails. That check also guards the access to
            // presets[0].
            waitUntil ([&] { presets = withCommand (amp.log(), before, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness);
            if (s.expect (presets.size() == 1, std::to_string (presets.size()) + " preset messages logged, expected 1"))
            {
                // The expected message is built for the model the amplifier was started with, so a
                // wrong model byte shows up as a difference just like damaged data.
                const Bytes expected = embeddedPresetFor (0x74);
                s.expect (presets[0].bytes == expected,
                          "received " + std::to_string (presets[0].bytes.size()) + " bytes " + hex (presets[0].bytes)
                          + ", expected " + std::to_string (expected.size()) + " bytes " + hex (expected));
                s.note (std::to_string (presets[0].bytes.size()) + " bytes in "
                        + std::to_string (presets[0].events) + " sequencer event(s), model byte 0x74");
            }
        }

        void kilobytePresetOnTheFramePath (Run& run, Scenario& s)
        {
            auto& amp = run.amp;
            auto& link = run.link;
            Bytes data (1024);
            // A pattern that makes lost or shifted bytes visible: 37 is odd, so 256 successive
            // bytes take all 256 values, those above 0x7F included, which cannot travel in sysex
            // unpacked. Byte 0 is 11, byte 4 is 159, and byte 7 is 270, cut to 14. The pattern
            // repeats every 256 bytes, so the order of the frames is checked by their numbers as
            // well.
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<unsigned char> (i * 37 + 11);
            const TestPreset preset (TestPreset::messageFor (data));
            BasicSysexProtocolClass protocol (link.get(), &preset);
            const size_t before = amp.log().size();
            s.expect (uploadAndWait (protocol), "upload did not finish");

            std::vector<Received> frames;
            // Waits for the sixteenth frame, not the first, because the log fills while frames
            // arrive. Too few frames after the timeout fail the next check, and those that came
            // are still examined.
            waitUntil ([&] { frames = withCommand (amp.log(), before, SysexFrame::cmdUploadFrame); return frames.size() >= 16; }, Guard::witness);
            s.expect (frames.size() == 16, std::to_string (frames.size()) + " frames logged, expected 16");

            Bytes joined;
            // Start values that any real gap replaces. With fewer than two frames minGap stays at
            // 1.0e9, and the check on it below is bypassed explicitly.
            double minGap = 1.0e9, maxGap = 0.0;
            for (size_t k = 0; k < frames.size(); ++k)
            {
                const Bytes& f = frames[k].bytes;
                const std::string which = "frame " + std::to_string (k + 1);
                // The length is checked first so that the later accesses stay within the frame.
                // Three payload bytes are the least that can carry the two leading bytes: 16 bits
                // need three 7-bit bytes, as two hold only 14. A malformed frame is left out of
                // joined, so the comparison of the data fails as well.
                if (! s.expect (f.size() >= static_cast<size_t> (SysexFrame::overhead + 3) && f.back() == SysexFrame::end
                                && f[SysexFrame::modelPos] == 0x74, which + " malformed: " + hex (f)))
                    continue;
                // Unpacking 7-bit bytes gives no more bytes than went in, so the frame's own
                // length is a large enough buffer. It is then cut to the count that Drv8x7Unpack
                // returns.
                Bytes unpacked (f.size());
                unpacked.resize (static_cast<size_t> (Drv8x7Unpack (unpacked.data(), f.data() + SysexFrame::payloadPos,
                                                                    static_cast<int> (f.size()) - SysexFrame::overhead)));
                // The first unpacked byte is the frame's number, counted from 1, and the second
                // the total: the third frame has to read 3/16.
                s.expect (unpacked[0] == k + 1 && unpacked[1] == 16,
                          which + " numbered " + std::to_string (unpacked[0]) + "/" + std::to_string (unpacked[1]));
                // The number and the total are skipped; what follows them is the preset's data,
                // joined in the order of arrival.
                joined.insert (joined.end(), unpacked.begin() + 2, unpacked.end());
                if (k > 0)
                {
                    const double gap = frames[k].ms - frames[k - 1].ms;
                    minGap = std::min (minGap, gap);
                    maxGap = std::max (maxGap, gap);
                }
            }
            s.expect (joined == data, "the frames' data (" + std::to_string (joined.size()) + " bytes) differs from the preset's");
            // The times are the sequencer's, stamped as each frame was sent. A
            // stamp can be early by the latency of the queue timer's last tick
            // (measured up to a few tenths of a millisecond on a busy emulator),
            // so each gap is held to half the pause, and the whole upload to
            // all fifteen pauses less half of one.
            const double pause = BasicSysexProtocolClass::pauseAfterFrameMs;
            // With any other number of frames the span is 0, so the check on it fails too. Sixteen
            // frames have fifteen pauses between them, and the limit below is 14.5 pauses.
            const double span = frames.size() == 16 ? frames.back().ms - frames.front().ms : 0.0;
            s.expect (frames.size() < 2 || minGap >= pause / 2, "frames only " + fixed (minGap, 3) + " ms apart");
            s.expect (span >= 15 * pause - pause / 2, "16 frames within " + fixed (span, 3) + " ms: pauses too short");
            s.note ("16 frames, data equal, gaps " + fixed (minGap, 2) + " .. " + fixed (maxGap, 2)
                    + " ms, first to last " + fixed (span, 1) + " ms");
        }

        void abToggle (Run& run, Scenario& s)
        {
            auto& amp = run.amp;
            auto& link = run.link;
            const PresetClass preset;
            BasicSysexProtocolClass protocol (link.get(), &preset);
            const size_t before = amp.log().size();
            // Undo() is the call that sends the A/B toggle. The log's length is taken just before
            // it, so a toggle logged earlier is not counted.
            protocol.Undo();
            std::vector<Received> toggles;
            waitUntil ([&] { toggles = withCommand (amp.log(), before, SysexFrame::cmdAbToggle); return ! toggles.empty(); }, Guard::witness);
            // Eight bytes without a payload: the sysex start 0xF0, three manufacturer bytes, 0x00,
            // the model 0x74, the command 0x16 and the sysex end 0xF7.
            const Bytes expected { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1],
                                   SysexFrame::manufacturerId[2], 0x00, 0x74, 0x16, 0xF7 };
            if (s.expect (toggles.size() == 1, std::to_string (toggles.size()) + " toggles logged, expected 1"))
                s.expect (toggles[0].bytes == expected, "received " + hex (toggles[0].bytes));
            s.note ("8-byte frame " + hex (expected));
        }

        // Raw MIDI written to a VirMIDI port reaches sequencer clients in
        // pieces: the virtual amplifier joins them.
        void sysexSplitByARawPortJoined (Run& run, Scenario& s)
        {
            auto& amp = run.amp;
            const auto& outputs = run.outputs;
            const auto& inputs = run.inputs;
            // Each port is looked up in the list for its role in the connection: the VirMIDI port
            // is the source, so it is found among the inputs, and the amplifier is the
            // destination, so it is found among the outputs.
            const int virmidi = indexOfName (inputs, "VirMIDI");
            const int ampIn = indexOfName (outputs, ampName);
            if (s.expect (virmidi >= 0 && ampIn >= 0, "no VirMIDI or amplifier port"))
            {
                // "VirMIDI C-D" is raw MIDI device D of card C.
                const juce::String name = inputs.getReference (virmidi).name;
                // The part after the last space is split at the hyphen: "VirMIDI 1-0" gives "1-0"
                // and then /dev/snd/midiC1D0.
                const juce::String cardDevice = name.fromLastOccurrenceOf (" ", false, false);
                const std::string device = "/dev/snd/midiC" + cardDevice.upToFirstOccurrenceOf ("-", false, false).toStdString()
                                         + "D" + cardDevice.fromFirstOccurrenceOf ("-", false, false).toStdString();
                // Made before anything is written, since the sequencer does not deliver earlier
                // data to a later subscriber. It is a local of this block and so stays in place
                // until the amplifier's log has been checked.
                Connection connection (inputs.getReference (virmidi).identifier, outputs.getReference (ampIn).identifier);
                s.expect (connection.connected, "cannot connect " + name.toStdString() + " to the amplifier");

                const Bytes message = embeddedPresetFor (0x74);
                const size_t before = amp.log().size();
                const int fd = ::open (device.c_str(), O_WRONLY);
                if (s.expect (fd >= 0, "cannot open " + device))
                {
                    // The whole message has to go in one write. A short one is reported here, so
                    // that a damaged message further down is not blamed on the joining.
                    s.expect (::write (fd, message.data(), message.size()) == static_cast<ssize_t> (message.size()),
                              "short write to " + device);
                    ::close (fd);
                }
                std::vector<Received> presets;
                waitUntil ([&] { presets = withCommand (amp.log(), before, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness);
                if (s.expect (presets.size() == 1, std::to_string (presets.size()) + " messages logged, expected 1"))
                {
                    s.expect (presets[0].bytes == message, "received " + std::to_string (presets[0].bytes.size())
                                                           + " bytes " + hex (presets[0].bytes));
                    // Makes sure the scenario tests what it is for: if the message came in a
                    // single event, the bytes would be equal without any joining.
                    s.expect (presets[0].events >= 2, "arrived in one event, so nothing was joined");
                    s.note (std::to_string (message.size()) + " bytes through " + device + " arrived in "
                            + std::to_string (presets[0].events) + " events, joined identical");
                }
            }
        }

        void amplifierGoneAndFoundAgain (Run& run, Scenario& s)
        {
            const auto& ampPath = run.ampPath;
            const auto& workDir = run.workDir;
            auto& amp = run.amp;
            auto& link = run.link;
            // Returns once the process has ended, and the stopwatch below starts after that. The
            // time reported is therefore the link's delay in noticing and leaves out the
            // amplifier's own shutdown.
            const int exitStatus = amp.stop();
            s.expect (exitStatus == 0, "the amplifier's exit status on SIGTERM is " + std::to_string (exitStatus));
            s.expect (amp.stderrText().empty(), "the amplifier wrote on stderr: " + amp.stderrText());
            const Stopwatch goneAt;
            s.expect (waitUntil ([&] { return ! link->IsConnected(); }, Guard::disconnection), "still connected after the amplifier exited");
            const double goneMs = goneAt.ms();

            AmpProcess second (ampPath, workDir, "amp2");
            // A different model and software number from the first amplifier's, so values the link
            // kept from the old connection cannot pass for the new one.
            s.expect (second.start (0x6C, 2001), "cannot restart the amplifier");
            const Stopwatch restartAt;
            // Both conditions are needed: a connected link whose number still reads 2000 has not
            // yet read the restarted amplifier.
            const bool again = waitUntil ([&] { return link->IsConnected() && link->getDeviceSwSvnNo() == 2001; }, Guard::connection);
            const double againMs = restartAt.ms();
            s.expect (again, "not found again (software number " + std::to_string (link->getDeviceSwSvnNo()) + ")");
            s.expect (link->getDeviceModelID() == 0x6C, "model " + std::to_string (link->getDeviceModelID()) + " after the restart");

            if (again)
            {
                // The link is usable again: the preset goes with the new model.
                const PresetClass preset;
                BasicSysexProtocolClass protocol (link.get(), &preset);
                s.expect (uploadAndWait (protocol), "upload after the restart did not finish");
                std::vector<Received> presets;
                // Searched from the log's beginning, since this process has a log of its own under
                // the tag amp2 and this is the first upload to it.
                waitUntil ([&] { presets = withCommand (second.log(), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness);
                s.expect (presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x6C),
                          "the preset did not reach the restarted amplifier intact");
            }
            // From here until a scenario starts another one, no amplifier runs. Scenario m depends
            // on that when it expects a link that stays unconnected.
            s.expect (second.stop() == 0, "the restarted amplifier did not exit cleanly");
            s.note ("disconnection seen " + fixed (goneMs, 0) + " ms after the exit was reaped; found again (model 0x6C, software number 2001) "
                    + fixed (againMs, 0) + " ms after the restart; preset received with model 0x6C");
        }

        // The search holds every port open, a hardware port too, from its
        // first round on: its subscription is announced once, before the
        // count, and never again while the link waits.
        void fewAnnouncementsWhileWaiting (Run& run, Scenario& s)
        {
            const auto& workDir = run.workDir;
            auto& ports = run.ports;
            // Listed before the waiting link exists, so no second thread is enumerating ports at
            // the same time. The position of the hardware port in this list is the one looked for
            // in the link's rounds later.
            const auto listedInputs = ports.getInputs();
            const int hardware = indexOfName (listedInputs, "Serial MIDI");
            // JUCE's identifier has the form "20-0", aseqdump prints "20:0". Without a hardware
            // port the text "none" matches no line, and the scenario fails on the check that the
            // port is listed.
            const std::string hardwareAddress = hardware < 0 ? std::string ("none")
                                              : listedInputs.getReference (hardware).identifier.replace ("-", ":").toStdString();
            TraceLog trace;
            // Made after trace, so it is destroyed before it; the link's thread must not write to
            // a log that is gone.
            auto waiting = std::make_unique<MidiInterfaceClass> (true, true, ports);
            waiting->setTrace (trace.function());
            waiting->findDeviceThread (g_ModelIDs);
            // Counted once its ports are open: from its first round on.
            const bool searching = waitUntil ([&] { return ! roundsIn (trace.all()).empty(); }, Guard::listing, 20);
            const size_t tracedBefore = trace.size();
            const int windowSeconds = 10;
            const auto counted = countAnnouncements (workDir, windowSeconds, hardwareAddress);
            const auto lines = trace.all();
            const auto rounds = roundsIn (lines);
            const auto roundsMeanwhile = roundsIn (lines, tracedBefore).size();
            // Counted over all rounds since the search began, not just those in the window: a
            // single round without the hardware port would mean that it had been let go.
            const auto heard = std::count_if (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.hears (hardware); });
            s.expect (searching, "no round of the search before the count");
            s.expect (counted.total >= 0, "aseqdump did not run or never listened to 0:1");
            s.expect (hardware >= 0, "no hardware MIDI port listed");
            s.expect (! waiting->IsConnected(), "connected with no amplifier");
            // The limit is 20 announcements for the window of 10 s. A failed count of -1 would
            // pass here, so the check on total above is needed beside it.
            s.expect (counted.total <= 2 * windowSeconds, std::to_string (counted.total) + " announcements in " + std::to_string (windowSeconds)
                                                    + " s, " + std::to_string (counted.hardware) + " of them the hardware port's");
            // Without this, a search that had stalled would pass easily: it causes no
            // announcements, and the comparison of heard rounds looks at rounds from before the
            // window too.
            s.expect (roundsMeanwhile > 0, "no round while the announcements were counted");
            s.expect (heard == static_cast<std::ptrdiff_t> (rounds.size()), "the hardware port's input " + std::to_string (hardware)
                                                                 + " heard in " + std::to_string (heard) + " of "
                                                                 + std::to_string (rounds.size()) + " rounds");
            s.expect (counted.hardware == 0, std::to_string (counted.hardware) + " announcements of the hardware port held open");
            s.note (std::to_string (counted.total) + " announcements in " + std::to_string (windowSeconds) + " s, "
                    + fixed (counted.total / static_cast<double> (windowSeconds), 1) + " per second, waiting with "
                    + std::to_string (listedInputs.size()) + " inputs and no amplifier; the hardware port [" + hardwareAddress
                    + "] heard in all " + std::to_string (rounds.size()) + " rounds (" + std::to_string (roundsMeanwhile)
                    + " while counting), " + std::to_string (counted.hardware) + " announcements of it");
            waiting.reset();
        }

        void portVanishingBeforeOpen (Run& run, Scenario& s)
        {
            const auto& ampPath = run.ampPath;
            const auto& workDir = run.workDir;
            auto& ports = run.ports;
            FlappingPort flapping;   // its client is older than the amplifier's, so listed before it
            s.expect (flapping.ok(), "cannot make the flapping port");
            AmpProcess third (ampPath, workDir, "amp3");
            s.expect (third.start (0x74, 2000), "cannot start the amplifier");
            constexpr int runs = 5;
            int found = 0;
            std::string times;
            // The loop's counter hides the parameter of the same name, so everything needed from
            // the shared state is taken into references before the loop.
            for (int run = 0; run < runs; ++run)
            {
                // A fresh link for each run, so that each one lists and opens the ports anew while
                // the flapping port comes and goes. It is destroyed at the end of the pass, before
                // the next is made.
                auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
                const Stopwatch t;
                l->findDeviceThread (g_ModelIDs);
                const bool connectedNow = waitUntil ([&] { return l->IsConnected(); }, Guard::connection);
                times += (times.empty() ? "" : ", ")
                       + fixed (t.ms(), 0);
                if (! s.expect (connectedNow, "run " + std::to_string (run + 1) + ": not connected within " + seconds (Guard::connection)))
                    continue;
                // The flapping port changes the port counts, which ends a
                // connection within a pass or two: a toggle refused because the
                // link is searching again is tried once it is back. One that went
                // out went to the pair, and must reach the amplifier.
                bool sent = false, reached = false;
                // Retries until a toggle has gone out: a refused send returns false and is polled
                // again, a successful one ends the loop whether or not it arrived. The result is
                // ignored because sent and reached hold both outcomes. The log's length is read
                // anew at each try, so that only what came after this send is accepted.
                waitUntil ([&] {
                    const size_t before = third.log().size();
                    if (! l->TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0))
                        return false;
                    sent = true;
                    reached = waitUntil ([&] { return ! withCommand (third.log(), before, SysexFrame::cmdAbToggle).empty(); }, Guard::witness);
                    return true;
                }, Guard::connection, 1);
                // The second check is made only if a toggle was sent; otherwise its message about
                // another device would be misleading.
                if (s.expect (sent, "run " + std::to_string (run + 1) + ": never connected long enough to send")
                    && s.expect (reached, "run " + std::to_string (run + 1) + ": paired with another device"))
                    ++found;
            }
            s.note (std::to_string (found) + " of " + std::to_string (runs) + " runs connected to the amplifier, in "
                    + times + " ms, while the port came and went " + std::to_string (flapping.cycles.load()) + " times");
            third.stop();
        }

    // An amplifier that answers late, listed after Midi Through: paired with
    // its own output, the preset arrives, and the upload is done.
        void lateAmplifier (Run& run, Scenario& s, int latencyMs, const char* tag)
        {
            // Shared by scenarios k (450 ms) and u (1500 ms), each with its own tag for the
            // amplifier. The delay lies in the amplifier process; the link is made as in the other
            // scenarios and is told nothing about it.
            const auto& ampPath = run.ampPath;
            const auto& workDir = run.workDir;
            auto& ports = run.ports;
            AmpProcess slow (ampPath, workDir, tag);
            s.expect (slow.start (0x74, 2000, latencyMs), "cannot start the amplifier");
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            const Stopwatch t;
            l->findDeviceThread (g_ModelIDs);
            const bool connectedNow = waitUntil ([&] { return l->IsConnected(); }, Guard::connection);
            const double ms = t.ms();
            if (s.expect (connectedNow, "not connected within " + seconds (Guard::connection)))
            {
                const PresetClass preset;
                BasicSysexProtocolClass protocol (l.get(), &preset);
                const Stopwatch u;
                s.expect (uploadAndWait (protocol), "upload did not finish");
                const double uploadMs = u.ms();
                std::vector<Received> presets;
                waitUntil ([&] { presets = withCommand (slow.log(), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness);
                // Exactly one preset and intact: a second copy counts as a failure as well as a
                // damaged one.
                const bool arrived = presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x74);
                // Separate checks, so that a failure shows its kind: "Done" without a preset is a
                // false success, a missing preset a failed transfer, and a preset without "Done" a
                // success that was not recognised.
                s.expect (! protocol.WasDelivered() || arrived, "Done reported, but the amplifier has no preset");
                s.expect (arrived, "the preset did not reach the amplifier");
                s.expect (protocol.WasDelivered(), "not done although the preset arrived");
                s.note ("connected after " + fixed (ms, 0) + " ms; preset " + (arrived ? "received" : "missing")
                        + ", upload " + (protocol.WasDelivered() ? "done" : "not done") + " in " + fixed (uploadMs, 0) + " ms");
            }
            // The link goes before the amplifier, so it does not see the amplifier vanish and
            // start another search during the clean-up.
            l.reset();
            slow.stop();
        }

        void programStartingMidUpload (Run& run, Scenario& s)
        {
            const auto& ampPath = run.ampPath;
            const auto& workDir = run.workDir;
            auto& ports = run.ports;
            AmpProcess fifth (ampPath, workDir, "amp5");
            s.expect (fifth.start (0x74, 2000), "cannot start the amplifier");
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            l->findDeviceThread (g_ModelIDs);
            constexpr int runs = 3;
            int notDone = 0;
            std::string counts;
            for (int run = 0; run < runs; ++run)
            {
                // Waited for at each run and not once before the loop: the extra client of the run
                // before may have ended the connection, and the same link is used for all three
                // uploads.
                if (! s.expect (waitUntil ([&] { return l->IsConnected(); }, Guard::connection), "not connected"))
                    break;
                Bytes data (1024);
                for (size_t i = 0; i < data.size(); ++i)
                    data[i] = static_cast<unsigned char> (i * 37 + 11);
                const TestPreset preset (TestPreset::messageFor (data));
                BasicSysexProtocolClass protocol (l.get(), &preset);
                const size_t before = fifth.log().size();
                // Upload() only starts the transfer here; the frames are sent while this thread
                // goes on, which lets the extra client be started in the middle.
                protocol.Upload();
                // The program starts once the first frame has reached the amplifier.
                const bool begun = waitUntil ([&] { return ! withCommand (fifth.log(), before, SysexFrame::cmdUploadFrame).empty(); },
                                              Guard::witness, 1);
                // Declared outside the block because the block sets the extra client's lifetime:
                // it is there until the upload has ended or the wait has given up, and is gone
                // before the result is judged.
                bool ended = false;
                {
                    ExtraClient monitor ("Monitor");
                    s.expect (monitor.ok(), "cannot start the extra client");
                    ended = uploadEnded (protocol);
                }
                s.expect (begun, "run " + std::to_string (run + 1) + ": no frame reached the amplifier");
                s.expect (ended, "run " + std::to_string (run + 1) + ": the upload did not end within " + seconds (Guard::upload));
                // Done: every frame is in the amplifier's log, or never will be.
                std::vector<Received> frames;
                // If the upload was not done, there is nothing more to wait for and the first poll
                // ends it. If it was, the last frames may still be on their way into the log.
                waitUntil ([&] {
                    frames = withCommand (fifth.log(), before, SysexFrame::cmdUploadFrame);
                    return ! protocol.WasDelivered() || frames.size() >= 16;
                }, Guard::witness);
                // The rule under test goes one way: "Done" requires all 16 frames. An upload cut
                // short by the new client may end as not done, which is counted for the note and
                // is not a failure.
                s.expect (! protocol.WasDelivered() || frames.size() == 16,
                          "Done reported with " + std::to_string (frames.size()) + " of 16 frames");
                notDone += protocol.WasDelivered() ? 0 : 1;
                counts += (counts.empty() ? "" : ", ") + std::to_string (frames.size());
            }
            s.note (std::to_string (notDone) + " of " + std::to_string (runs) + " uploads not done; frames received "
                    + counts + " of 16");
            l.reset();
            fifth.stop();
        }

        // A user's route from Midi Through to the amplifier lets it answer
        // requests sent to Midi Through; the pair must still be its own.
        void routeFromMidiThroughRemoved (Run& run, Scenario& s)
        {
            const auto& ampPath = run.ampPath;
            const auto& workDir = run.workDir;
            auto& ports = run.ports;
            AmpProcess routed (ampPath, workDir, "amp6");
            s.expect (routed.start (0x74, 2000), "cannot start the amplifier");
            juce::String ampId, throughId;
            // Both identifiers come from the same listing, and the wait goes on until neither is
            // empty, as the connection below needs the two together.
            waitUntil ([&] {
                const auto outs = ports.getOutputs();
                const int a = indexOfName (outs, ampName), t = indexOfName (outs, "Midi Through");
                ampId = a >= 0 ? outs.getReference (a).identifier : juce::String();
                throughId = t >= 0 ? outs.getReference (t).identifier : juce::String();
                return ampId.isNotEmpty() && throughId.isNotEmpty();
            }, Guard::listing, 50);
            // Made before the link exists, so the search meets the route from its first request
            // on. Held by pointer so that it can be removed while the link stays connected.
            auto route = std::make_unique<Connection> (throughId, ampId);
            s.expect (route->connected, "cannot route Midi Through to the amplifier");
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            l->findDeviceThread (g_ModelIDs);
            if (s.expect (waitUntil ([&] { return l->IsConnected(); }, Guard::connection), "not connected"))
            {
                // Removed before the upload: a link that had chosen Midi Through's output would
                // now send to a port that no longer leads to the amplifier, and the preset would
                // be missing.
                route.reset();
                const PresetClass preset;
                BasicSysexProtocolClass protocol (l.get(), &preset);
                const size_t before = routed.log().size();
                s.expect (uploadAndWait (protocol), "upload did not finish");
                std::vector<Received> presets;
                waitUntil ([&] { presets = withCommand (routed.log(), before, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness);
                const bool arrived = presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x74);
                s.expect (! protocol.WasDelivered() || arrived, "Done reported, but the amplifier has no preset");
                s.expect (arrived, "the preset did not reach the amplifier once the route was gone");
                s.expect (protocol.WasDelivered(), "not done although the preset arrived");
                s.note (std::string ("route ") + throughId.toStdString() + " -> " + ampId.toStdString()
                        + " removed after the connection; preset " + (arrived ? "received" : "missing") + ", upload "
                        + (protocol.WasDelivered() ? "done" : "not done"));
            }
            l.reset();
            routed.stop();
        }

        // The link's thread held (as in a suspend) while the amplifier's
        // client ends and a new one takes its number: the pair's ports are
        // dead, though their identifiers are listed again.
        void heldThroughAPowerCycle (Run& run, Scenario& s)
        {
            const auto& ampPath = run.ampPath;
            const auto& workDir = run.workDir;
            auto& ports = run.ports;
            // Wraps the product's port system, so that the link's thread can be stopped at its
            // listing while this thread goes on using the unwrapped ports. Declared before the
            // link, so it outlives it.
            HeldPorts held (ports);
            AmpProcess before (ampPath, workDir, "amp8");
            s.expect (before.start (0x74, 2000), "cannot start the amplifier");
            auto l = std::make_unique<MidiInterfaceClass> (true, true, held);
            l->findDeviceThread (g_ModelIDs);
            if (s.expect (waitUntil ([&] { return l->IsConnected(); }, Guard::connection), "not connected"))
            {
                held.hold (true);
                // Listing here is safe only while the link's thread is held.
                s.expect (held.waitUntilStopped (Guard::listing), "the link's thread never came to its listing");
                const auto outsBefore = ports.getOutputs();
                const int atBefore = indexOfName (outsBefore, ampName);
                const auto idBefore = atBefore >= 0 ? outsBefore.getReference (atBefore).identifier : juce::String();
                // Ended before the new one is started, so that its client number is free to be
                // given out again.
                before.stop();
                AmpProcess after (ampPath, workDir, "amp9");
                s.expect (after.start (0x74, 2000), "cannot restart the amplifier");
                juce::String idAfter;
                waitUntil ([&] {
                    const auto outs = ports.getOutputs();
                    const int a = indexOfName (outs, ampName);
                    idAfter = a >= 0 ? outs.getReference (a).identifier : juce::String();
                    return idAfter.isNotEmpty();
                }, Guard::listing, 50);
                // The precondition of the scenario: only with the same identifier does the listing
                // look unchanged to the link. With another one, the link could notice the change
                // by comparing lists, and the harder case would go untested.
                s.expect (idAfter == idBefore, "the new amplifier got " + idAfter.toStdString() + ", not " + idBefore.toStdString());

                const PresetClass preset;
                BasicSysexProtocolClass protocol (l.get(), &preset);
                s.expect (uploadAndWait (protocol), "upload did not finish");
                const bool firstDone = protocol.WasDelivered();
                s.expect (! firstDone, "Done reported with the link held and its ports gone");
                // Recorded and not required to be 0, so that the check after the second upload can
                // demand exactly one more than this.
                const size_t presetsWhileHeld = withCommand (after.log(), 0, SysexFrame::cmdPresetMessage).size();

                // Until the released thread looks at its pair, the old connection
                // still reads as connected: only a new one counts.
                const int heldSerial = l->getConnectionSerial();
                // Released whatever the checks above said, and before the link is destroyed below,
                // so that its thread is not left stopped at the listing.
                held.hold (false);
                const Stopwatch t;
                const bool again = waitUntil ([&] { return l->IsConnected() && l->getConnectionSerial() != heldSerial
                                                         && l->getDeviceSwSvnNo() == 2000; }, Guard::connection);
                const double againMs = t.ms();
                s.expect (again, "not connected again after the link ran on");
                bool secondDone = false;
                if (again)
                {
                    // The same protocol object is used again, so this also shows that a failed
                    // upload does not stand in the way of the next one.
                    s.expect (uploadAndWait (protocol), "second upload did not finish");
                    secondDone = protocol.WasDelivered();
                    std::vector<Received> presets;
                    waitUntil ([&] { presets = withCommand (after.log(), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness);
                    s.expect (secondDone && presets.size() == presetsWhileHeld + 1, "the second upload did not arrive and end done");
                }
                s.note ("identifier " + idAfter.toStdString() + " both times; held: " + (firstDone ? "done" : "not done") + ", "
                        + std::to_string (presetsWhileHeld) + " presets arrived; connected again " + fixed (againMs, 0)
                        + " ms after the release; then " + (secondDone ? "done" : "not done"));
                // Has to happen in this branch: `after` ends with this block, and the link should
                // go before the amplifier it is connected to.
                l.reset();
                after.stop();
            }
            else
            {
                l.reset();
            }
            // Serves the branch in which the link did not connect; in the other one this amplifier
            // was stopped earlier, to make room for its successor.
            before.stop();
        }

        using Route = MidiPortSystem::Route;

        std::string describeRoutes (const std::vector<Route>& routes)
        {
            std::string text;
            for (const auto& r : routes)
                text += (text.empty() ? "" : ", ") + r.fromInput.toStdString() + " -> " + r.toOutput.toStdString();
            return text.empty() ? "none" : text;
        }

        // The same routes, in any order.
        bool sameRoutes (std::vector<Route> a, std::vector<Route> b)
        {
            // Orders by source first and by destination among equal sources. Both vectors are
            // copies, so sorting them leaves the caller's untouched. Repeated routes are kept, so
            // a route reported twice does not equal the same route expected once.
            const auto order = [] (const Route& x, const Route& y) {
                return x.fromInput != y.fromInput ? x.fromInput < y.fromInput : x.toOutput < y.toOutput;
            };
            std::sort (a.begin(), a.end(), order);
            std::sort (b.begin(), b.end(), order);
            return a == b;
        }

        // aconnect (or aconnect -d) between ports identified as the lists do
        // ("14-0"): its exit status.
        int aconnect (const juce::String& from, const juce::String& to, bool disconnect, const std::string& out)
        {
            // The tool runs as a process of its own, so the routes it makes are another program's,
            // unlike the subscriptions this process makes. The identifiers are rewritten for it:
            // "14-0" becomes "14:0".
            std::vector<std::string> args { "/bin/aconnect" };
            if (disconnect)
                args.push_back ("-d");
            args.push_back (from.replace ("-", ":").toStdString());
            args.push_back (to.replace ("-", ":").toStdString());
            return runTool (std::move (args), out);
        }

        // Opening an input takes a callback, but this scenario looks at subscriptions and not at
        // messages, so what arrives is dropped.
        struct Silent final : juce::MidiInputCallback
        {
            void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
        };

        // The routes as the product's port system reads them from the
        // sequencer, with its own ports open (their subscriptions are not
        // routes), before, while and after aconnect joins Midi Through and a
        // VirMIDI port each way.
        void routesReadFromTheSequencer (Run& run, Scenario& s)
        {
            auto& ports = run.ports;
            const auto& workDir = run.workDir;
            const auto outs = ports.getOutputs();
            const auto ins = ports.getInputs();
            const int throughOut = indexOfName (outs, "Midi Through"), throughIn = indexOfName (ins, "Midi Through");
            const int virOut = indexOfName (outs, "VirMIDI"), virIn = indexOfName (ins, "VirMIDI");
            // All four positions are used as indexes below, so the scenario ends here if one of
            // them is -1. The message shows both lists, to tell which port is missing.
            if (! s.expect (throughOut >= 0 && throughIn >= 0 && virOut >= 0 && virIn >= 0,
                            "Midi Through or VirMIDI not in both lists: outputs " + describe (outs) + ", inputs " + describe (ins)))
                return;
            const juce::String throughInId = ins.getReference (throughIn).identifier, throughOutId = outs.getReference (throughOut).identifier;
            const juce::String virInId = ins.getReference (virIn).identifier, virOutId = outs.getReference (virOut).identifier;
            const std::string out = workDir + "/aconnect-w.txt";

            // Our own subscriptions: both ports read and written through the
            // port system, and a client of this process under the name our
            // clients have (no application object: "JUCE"), fed from Midi
            // Through and feeding the VirMIDI port.
            Silent silent;
            // Kept in local variables until the end of the scenario, because our own subscriptions
            // have to exist during every reading. The callback is declared before the inputs that
            // use it, so it outlives them.
            auto throughInput = ports.openInput (throughInId, &silent);
            auto virInput = ports.openInput (virInId, &silent);
            auto throughOutput = ports.openOutput (throughOutId);
            auto virOutput = ports.openOutput (virOutId);
            s.expect (throughInput != nullptr && virInput != nullptr && throughOutput != nullptr && virOutput != nullptr,
                      "cannot open Midi Through's and " + virInId.toStdString() + "'s ports");
            ExtraClient ownNamed ("JUCE");
            s.expect (ownNamed.ok(), "cannot make a client named as ours");
            s.expect (aconnect (throughInId, ownNamed.identifier(), false, out) == 0
                          && aconnect (ownNamed.identifier(), virOutId, false, out) == 0,
                      "aconnect to and from " + ownNamed.identifier().toStdString() + ": " + oneLine (readFile (out)));
            // Another port system of this process, which opened nothing.
            JuceMidiPortSystem fresh;

            std::vector<Route> routes;
            const auto readsAs = [&] (MidiPortSystem& system, const std::vector<Route>& expected, const std::string& when) {
                // Filled with a route that cannot exist, to check that getRoutes replaces the
                // contents. If it appended, or left the vector alone when there are no routes,
                // "stale" would remain and the comparison would fail.
                routes.assign (1, { "stale", "stale" });
                if (s.expect (system.getRoutes (routes), when + ": the port system cannot tell routes"))
                    s.expect (sameRoutes (routes, expected), when + ": routes " + describeRoutes (routes)
                                                               + ", expected " + describeRoutes (expected));
            };
            readsAs (ports, {}, "our own subscriptions only");
            readsAs (fresh, {}, "our own subscriptions only, read by another port system");

            const std::vector<Route> forward { { throughInId, virOutId } };
            // Each route pairs an input's identifier with an output's: the source is a port that
            // can be read, the destination one that can be written.
            const std::vector<Route> both { { throughInId, virOutId }, { virInId, throughOutId } };
            s.expect (aconnect (throughInId, virOutId, false, out) == 0, "aconnect " + throughInId.toStdString() + " "
                                                                       + virOutId.toStdString() + ": " + oneLine (readFile (out)));
            readsAs (ports, forward, "Midi Through to " + virOutId.toStdString());
            s.expect (aconnect (virInId, throughOutId, false, out) == 0, "aconnect " + virInId.toStdString() + " "
                                                                       + throughOutId.toStdString() + ": " + oneLine (readFile (out)));
            readsAs (ports, both, "both ways");
            // Read by the system that opened nothing as well: it must leave out this process's
            // subscriptions although it did not make them itself.
            readsAs (fresh, both, "both ways, read by another port system");
            aconnectBlock ("w", throughInId.upToFirstOccurrenceOf ("-", false, false).getIntValue(), workDir);
            // Taken now, because routes is overwritten by each later reading and is empty again by
            // the time the note is written.
            const auto seen = describeRoutes (routes);

            // What a reading costs, with these ports and subscriptions.
            constexpr int readings = 200;
            const Stopwatch t;
            for (int n = 0; n < readings; ++n)
                ports.getRoutes (routes);
            // Milliseconds times 1000 are microseconds, divided by the number of readings: 40 ms
            // for the 200 readings would be 200 us each.
            const double perReading = t.ms() * 1000.0 / readings;

            s.expect (aconnect (throughInId, virOutId, true, out) == 0 && aconnect (virInId, throughOutId, true, out) == 0,
                      "aconnect -d: " + oneLine (readFile (out)));
            // Our own ports and the client named like ours are still subscribed at this point, so
            // an empty result shows that the two routes went, not that everything was
            // disconnected.
            readsAs (ports, {}, "after aconnect -d");
            aconnect (throughInId, ownNamed.identifier(), true, out);
            aconnect (ownNamed.identifier(), virOutId, true, out);

            s.note ("none with our ports open on " + throughInId.toStdString() + " and " + virInId.toStdString()
                    + " and a client of ours at " + ownNamed.identifier().toStdString() + " subscribed both ways; connected: "
                    + seen + "; after aconnect -d none; " + fixed (perReading, 0) + " us a reading ("
                    + std::to_string (readings) + " readings)");
        }

        // Whether a scenario runs beside the first link: it is there up to f,
        // and those that check through it need it connected (without it their
        // waits would only run into the hang guards); from m on it is gone.
        enum class FirstLink
        {
            // The amplifier of the first link may be needed, but the scenario copes with a link
            // that is not connected: it checks the connection itself or, like i, does not use it.
            kept,
            // The scenario is not run at all without a connection; it is recorded as failed
            // instead.
            connected,
            // The first link is destroyed before the scenario begins, so it neither holds ports
            // nor lists them beside the link under test.
            gone
        };

        // One row of the table below. The function is a plain pointer, so a lambda can stand in
        // for it only if it captures nothing, as in k and u, which fix the latency and the tag.
        struct Entry
        {
            char id;
            const char* title;
            FirstLink firstLink;
            void (*run) (Run&, Scenario&);
        };

        // In the order they run.
        const Entry scenarios[] = {
            { 'a', "discovery among Midi Through, VirMIDI ports and the amplifier",
              FirstLink::kept, discoveryAmongOtherPorts },
            { 'b', "software number read",
              FirstLink::kept, softwareNumberRead },
            { 'g', "reply taken on a later input (input restart), pair right in every discovery; a client coming and going keeps the connection",
              FirstLink::kept, replyOnALaterInputInEveryDiscovery },
            { 'c', "embedded preset received byte-identical",
              FirstLink::connected, embeddedPresetByteIdentical },
            { 'd', "1 KiB preset on the frame path",
              FirstLink::connected, kilobytePresetOnTheFramePath },
            { 'e', "A/B toggle",
              FirstLink::connected, abToggle },
            { 'i', "amplifier joins sysex split by a raw MIDI port",
              FirstLink::kept, sysexSplitByARawPortJoined },
            { 'f', "amplifier gone is a disconnection; found again after a restart",
              FirstLink::connected, amplifierGoneAndFoundAgain },
            // The link on an unkind stack. No amplifier runs from here on, unless a
            // scenario starts one.
            { 'm', "at most 2 sequencer announcements per second while waiting, a hardware port held included",
              FirstLink::gone, fewAnnouncementsWhileWaiting },
            { 'j', "a readable port vanishing between listing and open, before the amplifier: connected every time",
              FirstLink::gone, portVanishingBeforeOpen },
            { 'k', "amplifier answering after 450 ms, Midi Through first: paired with its own output, the preset arrives, Done",
              FirstLink::gone, [] (Run& run, Scenario& s) { lateAmplifier (run, s, 450, "amp4"); } },
            { 'l', "a MIDI program starting mid-upload on the frame path: no Done unless every frame went while connected",
              FirstLink::gone, programStartingMidUpload },
            { 't', "a route from Midi Through to the amplifier, removed after the connection: the preset arrives, Done",
              FirstLink::gone, routeFromMidiThroughRemoved },
            { 'u', "amplifier answering after 1500 ms, Midi Through first: paired with its own output, the preset arrives, Done",
              FirstLink::gone, [] (Run& run, Scenario& s) { lateAmplifier (run, s, 1500, "amp7"); } },
            { 'v', "link held through an amplifier power cycle, then an upload: not Done; found again, then Done",
              FirstLink::gone, heldThroughAPowerCycle },
            { 'w', "routes read from the sequencer: none of our own, exactly those aconnect makes, none once removed",
              FirstLink::gone, routesReadFromTheSequencer },
        };
    }

    // Sets up the shared state once, runs the table in order and returns the number of failed
    // scenarios. The order is part of the test: g replaces the link that c, d, e and f then use,
    // and f stops the first amplifier.
    int sequencerScenarios (const std::string& ampPath, const std::string& workDir)
    {
        int failed = 0;
        Run run (ampPath, workDir);
        startFirstLink (run);
        for (const auto& entry : scenarios)
        {
            // Done before the scenario object is made. From the second such entry on the pointer
            // is already null, and resetting it again has no effect.
            if (entry.firstLink == FirstLink::gone)
                run.link.reset();
            Scenario s (entry.id, entry.title);
            // For entries that need the connection, the check itself records the failure and the
            // scenario's function is skipped. Entries of the other two kinds do not evaluate it
            // and run in any case. Either way the scenario is finished below, so each entry gets a
            // verdict.
            if (entry.firstLink != FirstLink::connected
                || s.expect (run.link != nullptr && run.link->IsConnected(), "no link to the amplifier"))
                entry.run (run, s);
            s.finish (failed);
        }
        return failed;
    }
}
