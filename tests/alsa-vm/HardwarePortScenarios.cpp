// Voxmark Updater - the VM test's scenarios beside a hardware MIDI port (the
// kernel's serial MIDI driver on the guest's second UART; its far end is
// voxmark-uart-amp on the host, which answers only once switched on), and of
// a port that goes and comes back under its identifier.
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/alsa-vm/VmHarness.h"

#include "link/JuceMidiPortSystem.h"
#include "link/SysexFrame.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <algorithm>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>

namespace VmTest
{
    namespace
    {
        // A sequencer client with several duplex ports, as a studio's interfaces
        // and programs add up.
        class ManyPorts
        {
        public:
            // Opens a client of its own and gives it count ports. A failure is not thrown: it
            // shows only in made, so the caller has to compare made with the count it asked for.
            ManyPorts (const char* name, int count)
            {
                if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
                {
                    // The destructor closes whatever is not null, so a failed open must leave null
                    // here. made stays 0 in that case.
                    seq = nullptr;
                    return;
                }
                snd_seq_set_client_name (seq, name);
                // Ports are numbered from 1: "Studio" with a count of 8 gives "Studio 1" to
                // "Studio 8". Read and write capabilities, each with its subscription flag, let
                // other clients connect in both directions, so a port counts as an input and as an
                // output. A port that cannot be created adds 0 and the loop goes on.
                for (int i = 0; i < count; ++i)
                    made += snd_seq_create_simple_port (seq, (std::string (name) + " " + std::to_string (i + 1)).c_str(),
                                                        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                            | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION) >= 0 ? 1 : 0;
            }

            ~ManyPorts()
            {
                // Closing the client also removes its ports from the sequencer, so they need no
                // deletion one by one. The ports therefore exist just as long as this object.
                if (seq != nullptr)
                    snd_seq_close (seq);
            }

            // Ports really created, not those asked for; 0 if the sequencer could not be opened.
            int made = 0;

        private:
            // Owned by this object; null means there is no client to close.
            snd_seq_t* seq = nullptr;
        };

        // The sound card of a sequencer client ("hw:N,0" for amidi), -1 if none.
        int cardOfClient (int client)
        {
            // The query needs a client of its own, opened for this one call and closed again
            // before returning. It creates no port, so it adds nothing to the lists the scenarios
            // read.
            snd_seq_t* seq = nullptr;
            if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
                return -1;
            snd_seq_client_info_t* info = nullptr;
            // The info block is taken from this function's stack and goes when the function
            // returns. It must not be freed, nor its pointer handed out.
            snd_seq_client_info_alloca (&info);
            // The result is -1 both when the client cannot be queried and when it belongs to no
            // card, as with a client that is a program. Callers need only test for 0 or more.
            const int card = snd_seq_get_any_client_info (seq, client, info) == 0 ? snd_seq_client_info_get_card (info) : -1;
            snd_seq_close (seq);
            return card;
        }


        // The hardware MIDI port in the lists: its identifier, input index and card.
        struct HardwarePort
        {
            // The port system's name for the port, whose part before the first "-" is the
            // sequencer client number.
            juce::String identifier;
            // All three stay -1 until the port is found. The index counts in the input list at the
            // time of the search, and card can stay -1 even when the other two are set.
            int inputIndex = -1, client = -1, card = -1;
            // Meaningful only with card at 0 or more: card 1 gives "hw:1,0", while -1 would give a
            // name amidi cannot open. The scenarios test card before they use it.
            std::string device() const { return "hw:" + std::to_string (card) + ",0"; }
        };

        // Finds the port by name in one listing and derives the rest from its identifier. With no
        // such port the returned struct keeps its -1 values, which the callers report as a failed
        // expectation instead of going on.
        HardwarePort findHardwarePort (MidiPortSystem& ports)
        {
            HardwarePort h;
            const auto inputs = ports.getInputs();
            h.inputIndex = indexOfName (inputs, "Serial MIDI");
            if (h.inputIndex >= 0)
            {
                h.identifier = inputs.getReference (h.inputIndex).identifier;
                // Takes the text before the first "-" as a number: an identifier "20-0" gives
                // client 20.
                h.client = h.identifier.upToFirstOccurrenceOf ("-", false, false).getIntValue();
                h.card = cardOfClient (h.client);
            }
            return h;
        }

        // Switches the amplifier behind the hardware port on or off (see
        // uart-amp.cpp); amidi writes to the raw device.
        int switchUartAmp (const HardwarePort& h, bool on, const std::string& workDir)
        {
            // Both messages are system exclusive (F0 to F7) and differ only in the fourth byte, 01
            // for on and 00 for off. The return value is amidi's exit status, so 0 means that
            // amidi could open the device and send, not that the far end has acted.
            return runTool ({ "/bin/amidi", "-p", h.device(), "-S", on ? "F07D0001F7" : "F07D0000F7" },
                            workDir + "/amidi-switch.txt");
        }

        // Whether a program has the card's raw MIDI device open in the
        // direction ("Input" or "Output"): /proc shows an owner while it is.
        bool rawMidiOpen (int card, const std::string& direction)
        {
            // The file has a section per direction, headed by a line starting with "Input" or
            // "Output", with the owner lines indented below it. The loop remembers which section
            // it is in and returns at the first owner in the wanted one. Text without a line end
            // is not looked at, and an empty file gives false.
            const std::string text = readFile ("/proc/asound/card" + std::to_string (card) + "/midi0");
            bool inside = false;
            size_t start = 0;
            for (size_t end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1)
            {
                const std::string l = text.substr (start, end - start);
                // rfind with position 0 tests only the start of the line. Asked for "Output" with
                // an owner under Input alone, the Input heading leaves inside false, so that owner
                // is skipped; the Output heading sets it, no owner follows, and the result is
                // false.
                if (l.rfind ("Input", 0) == 0 || l.rfind ("Output", 0) == 0)
                    inside = l.rfind (direction, 0) == 0;
                else if (inside && l.find ("Owner PID") != std::string::npos)
                    return true;
            }
            return false;
        }

        // What the scenarios of this group share. It holds references only, to the arguments and
        // the counter of hardwarePortScenarios, so it must not outlive that call. It is filled by
        // position, so the order of the members matters.
        struct Context
        {
            const std::string& ampPath;
            const std::string& workDir;
            // One counter for the whole group, handed to finish at the end of each scenario.
            int& failed;
        };

        // Shows that listening to a port while searching does not keep it from other programs
        // afterwards. It first proves that the port was listened to, then waits for the raw device
        // to lose its owners, and only then lets amidi open it in both directions while the link
        // is still connected.
        void scenarioHardwarePortFreeWhileConnected (Context& c)
        {
            Scenario s ('n', "connected to an amplifier on the sequencer: the hardware MIDI port it listened to is free for amidi");
            JuceMidiPortSystem ports;
            // The index is taken before the amplifier starts and compared later with the link's
            // rounds. It fits them only as long as ports that appear later are listed behind the
            // hardware port.
            const auto h = findHardwarePort (ports);
            AmpProcess amp (c.ampPath, c.workDir, "ampn");
            // The second expectation is evaluated only if the first held, so without a hardware
            // port no amplifier is started and the scenario goes straight to its end.
            if (s.expect (h.card >= 0, "no hardware MIDI port with a card") && s.expect (amp.start (0x74, 2000), "cannot start the amplifier"))
            {
                // Declared before the link because the link is given a function that writes into
                // it: the log has to live longer than the link.
                TraceLog trace;
                auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
                link->setTrace (trace.function());
                link->findDeviceThread (g_ModelIDs);
                const bool connectedNow = waitConnected (*link);
                s.expect (connectedNow, "not connected within " + seconds (Guard::connection));
                const auto rounds = roundsIn (trace.all());
                const auto heard = std::count_if (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.hears (h.inputIndex); });
                // Without this the scenario could pass for the wrong reason: a port that was never
                // opened is free as well.
                s.expect (heard > 0, "the hardware port's input " + std::to_string (h.inputIndex) + " was listened to in none of "
                                     + std::to_string (rounds.size()) + " rounds");
                // Once connected the link lets every other port go: amidi is
                // asked once the raw device has no owner left.
                const bool letGo = waitUntil ([&] { return ! rawMidiOpen (h.card, "Input") && ! rawMidiOpen (h.card, "Output"); },
                                              Guard::listing, 20);
                s.expect (letGo, "the raw device " + h.device() + " still open " + seconds (Guard::listing) + " after the connection");

                const std::string out = c.workDir + "/amidi-n.txt";
                // -S sends and -d receives, so amidi needs the device in both directions at once.
                // -t 1 ends it after a second without data; with -d alone it would go on reading.
                const int status = runTool ({ "/bin/amidi", "-p", h.device(), "-S", "F07D0002F7", "-d", "-t", "1" }, out);
                const std::string said = oneLine (readFile (out));
                // Text is checked as well as status, so a complaint about a busy device counts as
                // a failure even if amidi exits with 0.
                s.expect (status == 0 && said.find ("busy") == std::string::npos,
                          "amidi -p " + h.device() + " (in and out): exit " + std::to_string (status) + ", \"" + said + "\"");
                line ("EXPECT n F07D0002F7 amidi's message, sent while the link was connected");

                // "Connect" is the common start of "Connecting To" and "Connected From", the two
                // ways aconnect shows a subscription, so one search covers both directions.
                const auto block = aconnectBlock ("n", h.client, c.workDir);
                s.expect (block.find ("Connect") == std::string::npos, "the hardware port still has a connection");
                s.note ("the hardware port [" + h.identifier.toStdString() + "] listened to in " + std::to_string (heard) + " of "
                        + std::to_string (rounds.size()) + " rounds while searching; once connected, amidi -p " + h.device() + " exit " + std::to_string (status)
                        + (said.empty() ? "" : " (\"" + said + "\")") + ", no connection left on it");
                // The link goes before the amplifier is stopped, so it does not see its device
                // vanish and start a new search.
                link.reset();
            }
            amp.stop();
            s.finish (c.failed);
        }

        // The reverse of the scenario before: here another program has the port first. The link
        // has to report the refusal, leave that input out of its rounds, and still find the
        // amplifier on the sequencer.
        void scenarioHardwarePortHeld (Context& c)
        {
            Scenario s ('o', "the hardware MIDI port's input held by amidi: the link says which port and why, and never listens to it");
            JuceMidiPortSystem ports;
            const auto h = findHardwarePort (ports);
            AmpProcess amp (c.ampPath, c.workDir, "ampo");
            if (s.expect (h.card >= 0, "no hardware MIDI port with a card") && s.expect (amp.start (0x74, 2000), "cannot start the amplifier"))
            {
                // With -d and no -t, amidi keeps the input open until it is ended. The holder is
                // declared before the link and outlives it, so the input is taken during the
                // link's whole search.
                Background holder ({ "/bin/amidi", "-p", h.device(), "-d" }, c.workDir + "/amidi-o.txt");
                // The wait also ends when amidi exits, so that a failed open is noticed at once
                // and not after the full time. That is why the next line asks again whether it is
                // still running.
                const bool holds = waitUntil ([&] { return rawMidiOpen (h.card, "Input") || ! holder.running(); }, Guard::tool, 20);
                s.expect (holds && holder.running(), "amidi could not hold " + h.device() + ": " + oneLine (readFile (c.workDir + "/amidi-o.txt")));

                TraceLog trace;
                auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
                link->setTrace (trace.function());
                link->findDeviceThread (g_ModelIDs);
                const bool connectedNow = waitConnected (*link);
                s.expect (connectedNow, "not connected to the amplifier within " + seconds (Guard::connection));
                const std::string chosen = connectedNow ? waitPairChosen (trace) : pairChosen (trace);
                const std::string index = std::to_string (h.inputIndex);
                // The pattern is anchored at both ends, so index, identifier and reason must all
                // be in the one message. Only the rest of the port's name after "Serial MIDI" is
                // left open.
                const auto said = trace.matching ("^cannot open input " + index + " \"Serial MIDI[^\"]*\" \\[" + h.identifier.toStdString()
                                                  + "\\]: the sequencer refused the connection; another program may be using the device$");
                const auto rounds = roundsIn (trace.all());
                const auto heard = std::count_if (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.hears (h.inputIndex); });
                s.expect (! said.empty(), "the trace does not say that input " + index + " cannot be opened, and why");
                // Needed for the next check to mean anything: with no rounds at all, the count of
                // rounds that heard the port would be 0 too.
                s.expect (! rounds.empty(), "no round of requests");
                s.expect (heard == 0, "listened to in " + std::to_string (heard) + " rounds as if it worked");
                s.expect (pairIsOn (chosen, ampName), "the pair is not the amplifier's: " + chosen);
                const auto block = aconnectBlock ("o", h.client, c.workDir);
                s.note ((said.empty() ? std::string ("nothing said") : "said once: \"" + said.front() + "\"") + "; "
                        + "listened to in " + std::to_string (heard) + " of " + std::to_string (rounds.size())
                        + " rounds (inputs " + (rounds.empty() ? std::string ("none") : joined (rounds.front().inputs))
                        + " heard); then connected to the amplifier");
                link.reset();
            }
            amp.stop();
            s.finish (c.failed);
        }

        // The one scenario here in which the link's partner is the amplifier on the serial line,
        // not a virtual one on the sequencer. It is switched on through amidi before the link
        // exists, and off again afterwards.
        void scenarioAmplifierBehindHardwarePort (Context& c)
        {
            Scenario s ('q', "amplifier behind the hardware MIDI port: found, the preset arrives byte-identical");
            // Kept outside the inner block because the card is needed again after the port system
            // and the link are gone, to switch the amplifier off.
            HardwarePort h;
            {
                JuceMidiPortSystem ports;
                h = findHardwarePort (ports);
                if (s.expect (h.card >= 0, "no hardware MIDI port with a card")
                    && s.expect (switchUartAmp (h, true, c.workDir) == 0, "cannot switch the amplifier on through amidi"))
                {
                    TraceLog trace;
                    auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
                    link->setTrace (trace.function());
                    // Started before the search, so the time reported covers the search as well as
                    // the connection.
                    const Stopwatch t;
                    link->findDeviceThread (g_ModelIDs);
                    const bool connectedNow = waitConnected (*link);
                    const double ms = t.ms();
                    const std::string pair = connectedNow ? waitPairChosen (trace) : pairChosen (trace);
                    s.expect (connectedNow, "not connected within " + seconds (Guard::connection));
                    s.expect (pairIsOn (pair, "Serial MIDI"), "the pair is not the hardware port's: " + pair);
                    if (connectedNow)
                    {
                        // Preset and protocol get a block of their own: the protocol holds plain
                        // pointers to the link and to the preset, and is gone before the link is
                        // reset below.
                        const PresetClass preset;
                        BasicSysexProtocolClass protocol (link.get(), &preset);
                        s.expect (uploadAndWait (protocol), "upload did not finish");
                        s.expect (protocol.WasDelivered(), "the upload is not done");
                        // Gives the bytes due on the serial line in hex. This program sees only
                        // that the upload counts as delivered; the comparison with what arrived is
                        // made on the host.
                        line ("EXPECT q %s the embedded preset for model 0x74", hexAll (embeddedPresetFor (0x74)).c_str());
                    }
                    s.note ("connected after " + fixed (ms, 0) + " ms: " + pair
                            + "; the host checks what arrived (q-uart)");
                    link.reset();
                }
            }
            // Off again once nothing of the port system is open.
            if (h.card >= 0)
                s.expect (switchUartAmp (h, false, c.workDir) == 0, "cannot switch the amplifier off through amidi");
            s.finish (c.failed);
        }

        // Checks that a device replaced under the same identifier is noticed although the link may
        // see no change in the list. The steps are: one round asked, the link held, the first
        // amplifier gone, the second one started under the same client number, the link let go.
        // The two differ in their software numbers, 2000 and 2001.
        void scenarioPowerCycleWhileSearching (Context& c)
        {
            Scenario s ('r', "amplifier power-cycled between a round's requests and the next round, in a long port list: found again under its old identifier");
            JuceMidiPortSystem ports;
            // Held by pointer because it has to be stopped and destroyed in the middle of the
            // scenario, while the second one is still to come.
            auto first = std::make_unique<AmpProcess> (c.ampPath, c.workDir, "ampr1");
            AmpProcess second (c.ampPath, c.workDir, "ampr2");
            // It answers only after a minute: asked in the first round, it
            // never answers it, however long the power cycle takes.
            s.expect (first->start (0x74, 2000, 60000), "cannot start the amplifier");
            s.expect (waitUntil ([&] { return clientNumberOf (ampName) >= 0; }, Guard::listing, 50), "the amplifier's client never appeared");
            const int before = clientNumberOf (ampName);
            // Listed after the amplifier: a round holds 13 inputs open and hears them all.
            ManyPorts studio ("Studio", 8);
            s.expect (studio.made == 8, "made " + std::to_string (studio.made) + " of 8 extra ports");
            // The client appears before its port: wait until the listing has it.
            auto outputs = ports.getOutputs();
            // Both lists are fetched again at each try of the wait below, and the lambda writes to
            // these variables. The indexes taken afterwards thus belong to the very listing that
            // showed the amplifier.
            auto inputs = ports.getInputs();
            s.expect (waitUntil ([&] {
                          outputs = ports.getOutputs();
                          inputs = ports.getInputs();
                          return indexOfName (outputs, ampName) >= 0 && indexOfName (inputs, ampName) >= 0;
                      }, Guard::listing, 50),
                      "the amplifier's ports were never listed");
            const int ampOutput = indexOfName (outputs, ampName);
            const int ampInput = indexOfName (inputs, ampName);

            // The link stands still from the moment the first round's request
            // has reached the amplifier until the amplifier is back, so the
            // power cycle falls between that round and the next whatever the
            // machine's load: the link's thread held at its next listing.
            HeldPorts held (ports);
            TraceLog trace;
            auto link = std::make_unique<MidiInterfaceClass> (true, true, held);
            link->setTrace (trace.function());
            link->findDeviceThread (g_ModelIDs);

            // Two witnesses are needed: the trace shows that the link has made a round, the
            // amplifier's log that the request has come through. Holding on the trace alone could
            // stop the amplifier before it was asked.
            const bool asked = waitUntil ([&] {
                return ! roundsIn (trace.all()).empty() && ! withCommand (first->log(), 0, SysexFrame::cmdSwVersionRequest).empty();
            }, Guard::connection, 5);
            // Asking for the hold does not stop the thread at once; it stops when it next lists
            // the ports. The rounds are counted after that, when the link cannot add another.
            held.hold (true);
            const bool stopped = held.waitUntilStopped (Guard::listing);
            const auto roundsBefore = roundsIn (trace.all());
            s.expect (asked, "no round's request reached the amplifier");
            s.expect (stopped, "the link's thread never came to its listing");
            s.expect (roundsBefore.size() == 1, std::to_string (roundsBefore.size()) + " rounds before the power cycle, not 1");
            // The test for empty comes first because front() on an empty vector is undefined.
            s.expect (! roundsBefore.empty() && roundsBefore.front().asks (ampOutput) && roundsBefore.front().hears (ampInput),
                      "the first round did not ask the amplifier's output " + std::to_string (ampOutput) + " and hear its input "
                      + std::to_string (ampInput));
            s.expect (! link->IsConnected(), "connected before the power cycle");
            const Stopwatch t;
            // The old client must be gone before the new one starts. While it still has its number
            // the sequencer would give the second amplifier another one, and the identifier would
            // change.
            first->stop();
            first.reset();
            s.expect (second.start (0x74, 2001), "cannot start the amplifier again");
            s.expect (waitUntil ([&] { return clientNumberOf (ampName) >= 0; }, Guard::listing, 5), "the amplifier did not come back");
            const double cycleMs = t.ms();
            const int after = clientNumberOf (ampName);
            const size_t roundsBack = roundsIn (trace.all()).size();
            s.expect (after == before, "the amplifier came back as client " + std::to_string (after) + ", not "
                                       + std::to_string (before) + ": its identifier changed");
            // An equal count shows that no round fell into the gap, so the link got no chance to
            // ask while the amplifier was away.
            s.expect (roundsBack == roundsBefore.size(), std::to_string (roundsBack) + " rounds when it was back, "
                                                         + std::to_string (roundsBefore.size()) + " when it went");
            // Without this the link would stay at its listing, and the wait below could only run
            // out.
            held.hold (false);

            const Stopwatch back;
            // The software number has to be checked too, since being connected does not say to
            // which amplifier. Only the second one reports 2001.
            const bool found = waitUntil ([&] { return link->IsConnected() && link->getDeviceSwSvnNo() == 2001; }, Guard::connection, 20);
            const double foundMs = back.ms();
            s.expect (found, "not found again within " + seconds (Guard::connection) + " (connected " + std::string (link->IsConnected() ? "yes" : "no")
                             + ", software number " + std::to_string (link->getDeviceSwSvnNo()) + ")");
            if (found)
            {
                // The log's length before sending: only entries after it count, so a command
                // logged earlier cannot pass for this toggle.
                const size_t logged = second.log().size();
                link->TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0);
                s.expect (waitUntil ([&] { return ! withCommand (second.log(), logged, SysexFrame::cmdAbToggle).empty(); }, Guard::witness),
                          "connected, but a toggle sent on the pair did not reach the amplifier");
            }
            // Whether a listing fell while the port was gone (not while held).
            const auto lists = trace.matching ("^inputs: ");
            // The amplifier was listed before the link was made, so a traced input list without
            // its name means that it was seen gone. This goes into the note only; the scenario
            // passes either way.
            const bool seenGone = std::any_of (lists.begin(), lists.end(),
                                               [] (const std::string& l) { return l.find (ampName) == std::string::npos; });
            s.note ("amplifier output " + std::to_string (ampOutput) + ", input " + std::to_string (ampInput) + " of "
                    + std::to_string (inputs.size()) + ", client " + std::to_string (before) + " before and after; asked in the first round, gone and back in "
                    + fixed (cycleMs, 0) + " ms while the link stood still; "
                    + (seenGone ? "a listing saw it gone" : "no listing saw it gone") + "; found again "
                    + fixed (foundMs, 0) + " ms after its return");
            link.reset();
            second.stop();
            s.finish (c.failed);
        }

        // Here the link gets no chance to follow events, since the whole process stands still
        // while they happen. Making and deleting 1500 ports gives the 3000 announcements. The
        // proof at the end is the new amplifier's own log, not what the link believes.
        void scenarioSuspended (Context& c)
        {
            Scenario s ('s', "the program stopped (as in a suspend) while the amplifier went and came back amid 3000 announcements: found again, the preset reaches the new one");
            JuceMidiPortSystem ports;
            AmpProcess first (c.ampPath, c.workDir, "amps1");
            // The second amplifier is started by the shell script and not through an AmpProcess,
            // so its log and its process number are reached through these files. The old log is
            // removed first, or a preset from an earlier run could count as received.
            const std::string secondLog = c.workDir + "/amps2.log", secondPid = c.workDir + "/amps2.pid";
            ::unlink (secondLog.c_str());
            if (s.expect (first.start (0x74, 2000), "cannot start the amplifier"))
            {
                auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
                link->findDeviceThread (g_ModelIDs);
                s.expect (waitConnected (*link), "not connected within " + seconds (Guard::connection));
                const int before = clientNumberOf (ampName);

                // A helper stops this whole process, lets the amplifier go, makes
                // more announcements than the sequencer queues for a client that
                // does not read, starts the amplifier again (another process, the
                // same client number), then lets this process go on. What went
                // is then known only from the subscriptions.
                const std::string client = "grep -q '^Client.*\"" + std::string (ampName) + "\"' /proc/asound/seq/clients";
                // $1 is this process and $2 the first amplifier. The order carries the scenario:
                // stop this process before anything changes, flood only once the old client is
                // gone, and start the new amplifier after the flood, when the number is free
                // again. SIGSTOP stops every thread here, so the shell must do all steps alone, up
                // to SIGCONT.
                const std::string script =
                    "kill -STOP $1; kill $2; "
                    "while " + client + "; do sleep 0.05; done; "
                    "/bin/voxmark-alsa-vm-test --flood 1500; "
                    "/bin/voxmark-virtual-amp --model 0x74 --sw 2001 --name \"" + ampName + "\" --log " + secondLog
                    + " </dev/null >/dev/null 2>&1 & echo $! >" + secondPid + "; "
                    "until " + client + "; do sleep 0.05; done; "
                    "sleep 0.5; kill -CONT $1";
                const Stopwatch t;
                // The "sh" after the script becomes $0, so the two process numbers land in $1 and
                // $2. This process is stopped within the call and resumes in it.
                const int status = runTool ({ "/bin/sh", "-c", script, "sh", std::to_string (::getpid()),
                                              std::to_string (first.processId()) }, c.workDir + "/suspend.txt");
                const double stoppedMs = t.ms();
                s.expect (status == 0, "the helper failed: exit " + std::to_string (status) + " " + oneLine (readFile (c.workDir + "/suspend.txt")));
                const int after = clientNumberOf (ampName);
                s.expect (after == before, "the amplifier came back as client " + std::to_string (after) + ", not " + std::to_string (before));

                const Stopwatch back;
                // Right after going on, the link may still count as connected to the amplifier
                // that has gone. Only the number 2001 shows that it has found the new one.
                const bool found = waitUntil ([&] { return link->IsConnected() && link->getDeviceSwSvnNo() == 2001; }, Guard::connection, 20);
                const double foundMs = back.ms();
                s.expect (found, "the new amplifier (software number 2001) not found within " + seconds (Guard::connection) + "; software number "
                                 + std::to_string (link->getDeviceSwSvnNo()));

                const PresetClass preset;
                BasicSysexProtocolClass protocol (link.get(), &preset);
                s.expect (uploadAndWait (protocol), "upload did not finish");
                std::vector<Received> presets;
                // The wait's own result is not used: the lambda leaves the last reading in
                // presets, and the next line judges it. Exactly one preset message with the
                // expected bytes passes; none, two or a changed one fails.
                waitUntil ([&] { presets = withCommand (readLog (secondLog), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness);
                const bool arrived = presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x74);
                // The message sets apart the worse case, in which the upload reports success
                // although the preset did not reach the new amplifier.
                s.expect (arrived, std::string ("the new amplifier has no preset") + (protocol.WasDelivered() ? ", yet the upload is done" : ""));
                s.note ("stopped " + fixed (stoppedMs, 0) + " ms, client " + std::to_string (before) + " before and after; found again "
                        + fixed (foundMs, 0) + " ms after; upload " + (protocol.WasDelivered() ? "done" : "not done")
                        + ", preset " + (arrived ? "received" : "missing"));
                link.reset();
            }
            first.stop();
            // An empty file gives 0 through atoi. The test for more than 0 matters, because kill
            // with 0 would signal this program's own process group.
            const int pid = std::atoi (readFile (secondPid).c_str());
            if (pid > 0)
                ::kill (pid, SIGTERM);
            s.finish (c.failed);
        }
    }

    // Runs the scenarios one after the other, since they share the hardware port and the
    // amplifier's client name. Each stops its amplifier or switches it off before the next begins.
    // The result is the group's failure count, which main adds to that of the sequencer scenarios.
    int hardwarePortScenarios (const std::string& ampPath, const std::string& workDir)
    {
        int failed = 0;
        Context context { ampPath, workDir, failed };
        scenarioHardwarePortFreeWhileConnected (context);
        scenarioHardwarePortHeld (context);
        scenarioAmplifierBehindHardwarePort (context);
        scenarioPowerCycleWhileSearching (context);
        scenarioSuspended (context);
        return failed;
    }
}
