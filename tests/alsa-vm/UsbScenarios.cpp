// Voxmark Updater - the VM test's scenarios of the amplifier as a real
// USB-MIDI device. In the guest a gadget on the dummy host-and-device
// controller pair is enumerated by the kernel's USB audio driver as "RX370 Amp
// MIDI 1"; behind the gadget's raw MIDI device, amidi -d records what crossed
// USB (the witness) and voxmark-virtual-amp answers (usb-gadget.sh).
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/alsa-vm/VmHarness.h"

#include "link/Drv8x7.h"
#include "link/JuceMidiPortSystem.h"
#include "link/SysexFrame.h"
#include "tests/support/TestPreset.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace VmTest
{
    namespace
    {
        //==========================================================================
        // Scenarios usb1 to usb7 and usb9 to usb11: the amplifier as a real
        // USB-MIDI device. In the guest a gadget on the dummy host-and-device
        // controller pair is enumerated by the kernel's USB audio driver as
        // "RX370 Amp MIDI 1"; behind the gadget's raw MIDI device, amidi -d
        // records what crossed USB and voxmark-virtual-amp answers, or
        // voxmark-uart-amp --soft-thru echoes and answers (usb-gadget.sh).

        constexpr const char* usbPortName = "RX370 Amp MIDI 1";
        // The sequencer client's name, which is usbPortName without its " MIDI 1". usb6 looks the
        // client number up by this name, while the port lists and the traced pair are matched by
        // the longer port name.
        constexpr const char* usbClientName = "RX370 Amp";

        // Joins three separate means: the script that changes the gadget, the hub port file that
        // plays the cable, and the witness's text file. Its own state is just two paths, so every
        // question about what crossed USB reads the record again, and a caller that wants only new
        // traffic takes mark() first and passes it to crossed().
        class UsbAmplifier
        {
        public:
            // The hub port's path is asked of the script once and kept. If the script fails,
            // portPath stays empty, which hasPort() reports; usb1 checks that before it first
            // moves the cable.
            explicit UsbAmplifier (std::string directory) : workDir (std::move (directory))
            {
                const std::string out = workDir + "/usb-port.txt";
                if (runTool ({ "/bin/sh", script, "port" }, out) == 0)
                    portPath = oneLine (readFile (out));
            }

            // A command of usb-gadget.sh (on, off, amp); 0 when it worked.
            int gadget (std::vector<std::string> args)
            {
                // The shell and the script go in front of the caller's words, so { "amp",
                // "--latency", "1500" } runs as /bin/sh /usb-gadget.sh amp --latency 1500.
                args.insert (args.begin(), { "/bin/sh", script });
                return runTool (std::move (args), workDir + "/usb-gadget.txt");
            }

            std::string gadgetSaid() const { return oneLine (readFile (workDir + "/usb-gadget.txt")); }

            // The cable, plugged or pulled: the host's hub port enabled or
            // disabled, written here so that the moment is known.
            bool cable (bool plugged)
            {
                // The kernel's attribute is named for the opposite of what the caller says: "1"
                // disables the port and so pulls the cable, "0" enables it and so plugs it. The
                // file is opened anew for every change and closed again before returning.
                const int fd = ::open ((portPath + "/disable").c_str(), O_WRONLY);
                if (fd < 0)
                    return false;
                // The result is kept rather than returned here, so that the descriptor is closed
                // on failure too. Anything but one whole byte written counts as failure.
                const bool written = ::write (fd, plugged ? "0" : "1", 1) == 1;
                ::close (fd);
                return written;
            }

            bool hasPort() const { return ! portPath.empty(); }

            // Where the witness's record ends now.
            size_t mark() const { return readFile (witnessPath).size(); }

            // The complete system-exclusive messages that crossed USB to the
            // amplifier, as amidi printed them, from `from` on.
            std::vector<Received> crossed (size_t from = 0) const
            {
                // `from` is a byte offset into this text, as mark() gave it, not a number of
                // messages. The record grows while the tests run, so callers poll this function
                // and get a longer list as messages complete.
                const std::string text = readFile (witnessPath);
                std::vector<Received> messages;
                Bytes current;
                bool inside = false;
                // The first hex digit of a pair while its second is awaited, or -1 when none is
                // held.
                int high = -1;
                // The offset is capped at the text's length, so a record shorter than `from` gives
                // an empty list instead of a read past its end.
                for (size_t i = std::min (from, text.size()); i < text.size(); ++i)
                {
                    // The cast keeps isxdigit within the range it accepts, also for a negative
                    // char. stoi sees hex digits only, so it cannot throw here.
                    const int digit = std::isxdigit (static_cast<unsigned char> (text[i]))
                                    ? std::stoi (std::string (1, text[i]), nullptr, 16) : -1;
                    // Two digits must stand side by side to make a byte. For "F0 7E", 'F' is held
                    // as 15, '0' completes 15 * 16 + 0 = 0xF0, the space sets high back to -1, and
                    // '7' is held next. Spaces and line breaks thus need no handling of their own.
                    if (digit < 0 || high < 0)
                    {
                        high = digit;
                        continue;
                    }
                    const auto b = static_cast<unsigned char> (high * 16 + digit);
                    // Cleared at once, so the next digit starts a new byte even when no space lies
                    // between the two.
                    high = -1;
                    if (b == SysexFrame::start)
                    {
                        // A start byte begins afresh even inside a message: what was gathered of a
                        // message without an end is dropped and not reported.
                        current.assign (1, b);
                        inside = true;
                    }
                    else if (inside && b < 0xF8)
                    {
                        // Bytes from 0xF8 up are MIDI real-time bytes, which may fall in the
                        // middle of a system-exclusive message. The condition above passes over
                        // them, so they neither enter the message nor end it.
                        current.push_back (b);
                        if (b == SysexFrame::end)
                            messages.push_back ({ 0.0, current, 1 });
                        // Data bytes below 0x80 keep the message open; any other byte reaching
                        // this line closes it. For the end byte the message has just been stored.
                        // Another status byte means it was cut off, and as `inside` is now false,
                        // nothing more is added until the next start byte.
                        inside = b < 0x80;
                    }
                }
                // A message whose end has not been recorded yet is left out, so a caller that
                // polls does not mistake a half-written preset for a wrong one.
                return messages;
            }

        private:
            static constexpr const char* script = "/usb-gadget.sh";
            // Both paths are fixed inside the guest. The witness's file is written by another
            // process, so what has just been sent may appear in it a little later; the scenarios
            // therefore wait for it with Guard::witness.
            static constexpr const char* witnessPath = "/tmp/usb-witness.txt";
            const std::string workDir;
            std::string portPath;
        };

        // The data of upload frames joined, if each is well formed and numbered
        // k of `count` in order.
        bool joinFrames (const std::vector<Received>& frames, int count, Bytes& joined)
        {
            // Emptied first, so nothing of an earlier call remains. After a false return it may
            // hold the data of the frames before the bad one, so it counts only when the result is
            // true.
            joined.clear();
            // The loop runs over the frames given; `count` is compared with what each frame says,
            // not with how many there are. An empty list therefore returns true with no data, and
            // the caller checks the number of frames itself.
            for (size_t k = 0; k < frames.size(); ++k)
            {
                const Bytes& f = frames[k].bytes;
                // The length is checked before anything is subtracted from it, so the packed
                // payload handed to Drv8x7Unpack below is at least 3 bytes long.
                if (f.size() < static_cast<size_t> (SysexFrame::overhead + 3) || f.back() != SysexFrame::end)
                    return false;
                // The buffer is first made as long as the whole frame, which leaves room for the
                // unpacked payload, and then cut to the length Drv8x7Unpack returns.
                Bytes unpacked (f.size());
                unpacked.resize (static_cast<size_t> (Drv8x7Unpack (unpacked.data(), f.data() + SysexFrame::payloadPos,
                                                                    static_cast<int> (f.size()) - SysexFrame::overhead)));
                // Each frame's unpacked payload opens with its number, counted from 1, and the
                // total. Of 16 frames the first must begin 1, 16 and the last 16, 16, so a lost,
                // repeated or swapped frame fails here even if its data would fit.
                if (unpacked.size() < 2 || unpacked[0] != k + 1 || unpacked[1] != count)
                    return false;
                // The two numbering bytes are left out; what remains is the preset's own data,
                // ready to be compared with framePathData().
                joined.insert (joined.end(), unpacked.begin() + 2, unpacked.end());
            }
            return true;
        }

        // A route made with aconnect, as a user or a patchbay makes one;
        // removed when it goes. Ports as JUCE identifies them ("14-0").
        class Route
        {
        public:
            // JUCE writes a port as "14-0" where aconnect wants "14:0", so the dash is replaced
            // once here and the stored form serves both for making and for removing the route.
            Route (const juce::String& from, const juce::String& to, std::string directory)
                : sender (from.replace ("-", ":").toStdString()), dest (to.replace ("-", ":").toStdString()),
                  out (std::move (directory) + "/aconnect-route.txt")
            {
                // A refused route leaves `made` false instead of stopping the test; the scenario
                // checks it and shows aconnect's words through said().
                made = runTool ({ "/bin/aconnect", sender, dest }, out) == 0;
            }

            ~Route()
            {
                // Removed only if this object made it, so an aconnect that failed is not followed
                // by a removal of somebody else's route between the same ports.
                if (made)
                    runTool ({ "/bin/aconnect", "-d", sender, dest }, out);
            }

            std::string describe() const { return sender + " -> " + dest; }
            std::string said() const { return oneLine (readFile (out)); }
            bool made = false;

        private:
            const std::string sender, dest, out;
        };
    }

    int usbScenarios (const std::string& workDir)
    {
        int failed = 0;
        UsbAmplifier usb (workDir);
        // Handed to every link below. It is declared before them all and so outlives them when the
        // function returns.
        JuceMidiPortSystem ports;
        // What the gadget must receive when the embedded preset is uploaded; uploadEmbedded
        // compares the crossed message with it byte for byte.
        const Bytes embedded = embeddedPresetFor (0x74);
        // 1024 bytes cross as 16 frames, which is 64 bytes of preset data a frame; by the same
        // measure the 4096 bytes below make 64 frames.
        const Bytes frameData = framePathData (1024);
        const TestPreset framePreset (TestPreset::messageFor (frameData));
        // 64 frames: the cable can be pulled well before the last.
        const TestPreset longPreset (TestPreset::messageFor (framePathData (4096)));

        // The embedded preset through the link: Done, and the message crossed
        // once, byte for byte. Returns the time from Upload() to the end.
        const auto uploadEmbedded = [&] (Scenario& s, MidiInterfaceClass& link, const std::string& which) {
            // A default-constructed PresetClass stands for the embedded preset. It is declared
            // before the protocol that gets its address, so it is still there when the protocol is
            // destroyed.
            const PresetClass preset;
            BasicSysexProtocolClass protocol (&link, &preset);
            // Marked before the upload starts, so a preset that an earlier scenario sent cannot be
            // taken for this one.
            const size_t from = usb.mark();
            const Stopwatch t;
            s.expect (uploadAndWait (protocol), which + ": the upload did not finish");
            // Taken before the witness is polled, so that waiting for its file does not lengthen
            // the reported upload time.
            const double ms = t.ms();
            s.expect (protocol.WasDelivered(), which + ": not Done");
            std::vector<Received> presets;
            // The link may be Done a moment before the witness has written the message down, so
            // the record is polled. The lambda keeps its last look in `presets`, which the check
            // below uses even if the wait ran out.
            waitUntil ([&] { presets = withCommand (usb.crossed (from), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, Guard::witness, 20);
            // The size is tested first, so presets[0] is not touched when nothing crossed. A
            // preset sent twice fails as well as a changed one.
            s.expect (presets.size() == 1 && presets[0].bytes == embedded,
                      which + ": " + std::to_string (presets.size()) + " preset messages crossed USB"
                      + (presets.empty() ? std::string() : ", the first " + std::to_string (presets[0].bytes.size()) + " bytes "
                                                           + hex (presets[0].bytes) + (presets[0].bytes == embedded ? ", identical" : ", not the embedded preset")));
            return ms;
        };

        // This link is shared by usb1 to usb5 and writes to the trace declared next. Being
        // declared first it would outlive that trace at the end of the function, which is why it
        // is reset explicitly before usb6.
        std::unique_ptr<MidiInterfaceClass> link;
        TraceLog trace;

        {
            Scenario s ("usb1", "USB-MIDI amplifier plugged in: listed among Midi Through, VirMIDI and serial ports, the gadget's own card not; found");
            s.expect (usb.hasPort(), "no hub port of the dummy host controller");
            const Stopwatch t;
            s.expect (usb.cable (true), "cannot plug the cable");
            juce::Array<juce::MidiDeviceInfo> outputs, inputs;
            // Both lists are fetched in the same look and the port must be in both, since the link
            // needs an output to ask on and an input to hear the answer. The last lists stay in
            // the outer variables for the checks after the wait.
            const bool listed = waitUntil ([&] {
                outputs = ports.getOutputs();
                inputs = ports.getInputs();
                return indexOfName (outputs, usbPortName) >= 0 && indexOfName (inputs, usbPortName) >= 0;
            }, Guard::listing, 50);
            const double listedMs = t.ms();
            line ("INFO usb1 outputs %s", describe (outputs).c_str());
            line ("INFO usb1 inputs %s", describe (inputs).c_str());
            const int usbOutput = indexOfName (outputs, usbPortName);
            s.expect (listed, "the USB port never appeared in both lists");
            // More than a matter of looks: the check of the rounds further down uses output 0 as
            // Midi Through.
            s.expect (indexOfName (outputs, "Midi Through") == 0, "Midi Through is not output 0");
            // The other ports must be there, or finding the amplifier among them would prove
            // nothing.
            s.expect (countNames (outputs, "VirMIDI") >= 2 && indexOfName (outputs, "Serial MIDI") >= 0,
                      "the VirMIDI and serial ports are not all listed");
            for (const char* gadgetName : { "f_midi", "Gadget" })
                s.expect (indexOfName (outputs, gadgetName) < 0 && indexOfName (inputs, gadgetName) < 0,
                          std::string ("the gadget's own card is listed (\"") + gadgetName + "\")");

            const size_t from = usb.mark();
            link = std::make_unique<MidiInterfaceClass> (true, true, ports);
            // Set before the search starts, or its first lists and rounds would be missing from
            // the trace.
            link->setTrace (trace.function());
            const Stopwatch started;
            link->findDeviceThread (g_ModelIDs);
            const bool found = waitConnected (*link);
            const double foundMs = started.ms();
            std::string pair;
            s.expect (found, "not connected within " + seconds (Guard::connection));
            // The pair is read from the link's trace, since IsConnected() does not say which ports
            // were chosen.
            pair = waitPairChosen (trace);
            s.expect (pairIsOn (pair, usbPortName), "the pair is not the USB port's: " + pair);
            const auto rounds = roundsIn (trace.all());
            // At least one single round must have asked both outputs. Otherwise the amplifier
            // might have been picked without Midi Through, which passes back what it is sent,
            // having been asked beside it.
            s.expect (std::any_of (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.asks (0) && r.asks (usbOutput); }),
                      "no round asked both Midi Through and the USB port");
            // Counted at the gadget's side, so the request is known to have crossed USB and not
            // merely to have been traced as sent.
            const size_t requests = requestsFor (usb.crossed (from), 0x74);
            s.expect (requests >= 1, "no software-number request crossed USB");
            s.note ("listed " + fixed (listedMs, 0) + " ms after the plug as output " + std::to_string (usbOutput) + " of "
                    + std::to_string (outputs.size()) + "; found " + fixed (foundMs, 0) + " ms after the link started, in "
                    + std::to_string (rounds.size()) + " rounds; " + std::to_string (requests) + " requests crossed USB");
            s.finish (failed);
        }

        // Wraps a scenario that needs the shared link. If an earlier one left it unconnected, the
        // body is skipped but finish() still runs, so the scenario counts as failed instead of
        // going missing.
        const auto withUsbLink = [&] (const char* id, const char* title, auto body) {
            Scenario s (id, title);
            if (s.expect (link->IsConnected(), "no link to the USB amplifier"))
                body (s);
            s.finish (failed);
        };

        withUsbLink ("usb2", "the embedded preset, and a 1 KiB preset on the frame path, cross USB byte for byte; Done", [&] (Scenario& s)
        {
            const double ms = uploadEmbedded (s, *link, "embedded preset");

            BasicSysexProtocolClass protocol (link.get(), &framePreset);
            const size_t from = usb.mark();
            const Stopwatch t;
            s.expect (uploadAndWait (protocol), "frame path: the upload did not finish");
            const double framesMs = t.ms();
            s.expect (protocol.WasDelivered(), "frame path: not Done");
            std::vector<Received> frames;
            // Waits for 16 or more, not exactly 16: a surplus frame then ends the wait and is
            // caught by the exact comparison below rather than by a timeout.
            waitUntil ([&] { frames = withCommand (usb.crossed (from), 0, SysexFrame::cmdUploadFrame); return frames.size() >= 16; }, Guard::witness, 20);
            Bytes joined;
            s.expect (frames.size() == 16, "frame path: " + std::to_string (frames.size()) + " frames crossed USB, expected 16");
            // joinFrames fills `joined` before the right-hand side of && reads it, and a badly
            // numbered frame ends the check before the data is compared.
            s.expect (joinFrames (frames, 16, joined) && joined == frameData, "frame path: the frames' data differs from the preset's");
            s.note ("upload to Done " + fixed (ms, 0) + " ms, " + std::to_string (embedded.size())
                    + " bytes identical at the gadget; frame path " + fixed (framesMs, 0) + " ms, 16 frames, data identical");
        });

        withUsbLink ("usb3", "A/B toggle crosses USB", [&] (Scenario& s)
        {
            const PresetClass preset;
            BasicSysexProtocolClass protocol (link.get(), &preset);
            // Taken before Undo(), which sends the toggle, so the count below covers this one
            // call.
            const size_t from = usb.mark();
            protocol.Undo();
            std::vector<Received> toggles;
            waitUntil ([&] { toggles = withCommand (usb.crossed (from), 0, SysexFrame::cmdAbToggle); return ! toggles.empty(); }, Guard::witness, 20);
            // The whole message is spelled out, because withCommand picks by command alone and
            // would let a wrong byte elsewhere through.
            const Bytes expected { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1],
                                   SysexFrame::manufacturerId[2], 0x00, 0x74, 0x16, 0xF7 };
            // The nested check reads toggles[0], so it runs only once exactly one toggle is known
            // to have crossed.
            if (s.expect (toggles.size() == 1, std::to_string (toggles.size()) + " toggles crossed USB, expected 1"))
                s.expect (toggles[0].bytes == expected, "crossed " + hexAll (toggles[0].bytes));
            s.note (hexAll (expected));
        });

        // Pulls the cable when `due` says, during an upload of `preset`;
        // the upload must end, not Done, and the link must say so; then the
        // cable goes back and the link must find the amplifier again and
        // deliver the embedded preset.
        const auto pullDuringUpload = [&] (Scenario& s, const PresetBaseClass& preset, auto due, std::string& figures) {
            // The stages run against the clock, so the times and states are taken first and the
            // first stage's expectations follow together. The cable is pulled even if `due` never
            // came true, which keeps the later steps the same in every case and lets the scenario
            // report what was missing.
            BasicSysexProtocolClass protocol (link.get(), &preset);
            // Remembered before the pull: a link that reads connected later may still be the old
            // connection, and only a changed serial shows that it was made anew.
            const int serial = link->getConnectionSerial();
            const size_t from = usb.mark();
            protocol.Upload();
            const Stopwatch uploadAt;
            // Polled every 2 ms, not 20, because the pull has to land within a short stretch of
            // the upload. `due` sees only what crossed since this upload began.
            const bool dueNow = waitUntil ([&] { return due (usb.crossed (from)); }, Guard::witness, 2);
            const double dueMs = uploadAt.ms();
            const Stopwatch pulledAt;
            s.expect (usb.cable (false), "cannot pull the cable");
            const bool noticed = waitUntil ([&] { return ! link->IsConnected(); }, Guard::disconnection, 2);
            const double noticedMs = pulledAt.ms();
            // The upload has to come to an end by itself with the cable out. Both this and the
            // loss of connection are timed from the pull, so the two figures can be compared.
            const bool ended = uploadEnded (protocol);
            const double endedMs = pulledAt.ms();
            s.expect (dueNow, "the moment to pull the cable never came");
            s.expect (noticed, "still connected " + seconds (Guard::disconnection) + " after the cable was pulled");
            s.expect (ended, "the upload still running " + seconds (Guard::upload) + " after the cable was pulled");
            s.expect (! protocol.WasDelivered(), "Done, with the cable pulled");
            // Read while the cable is still out, so neither the new search's requests nor the
            // second preset are counted as part of the interrupted upload.
            const auto crossed = usb.crossed (from);

            pauseFor (300);   // the cable stays out a moment, as a hand pulls it
            const Stopwatch pluggedAt;
            s.expect (usb.cable (true), "cannot plug the cable back");
            // Connected and a new serial, both in the same look: the first alone could be the old
            // connection, the second alone one already lost again.
            const bool again = waitUntil ([&] { return link->IsConnected() && link->getConnectionSerial() != serial; }, Guard::connection, 20);
            const double againMs = pluggedAt.ms();
            double doneMs = 0.0;
            // Without a link the second upload is not tried and its time stays 0 in the figures.
            if (s.expect (again, "not found again within " + seconds (Guard::connection) + " of plugging the cable back"))
                doneMs = uploadEmbedded (s, *link, "after plugging back");
            figures = "pulled " + fixed (dueMs, 0) + " ms into the upload; noticed " + fixed (noticedMs, 0)
                    + " ms after the pull, upload ended " + fixed (endedMs, 0) + " ms after it, "
                    + (protocol.WasDelivered() ? "Done" : "not Done") + "; found again " + fixed (againMs, 0)
                    + " ms after plugging back; then upload to Done " + fixed (doneMs, 0) + " ms, preset identical";
            return crossed;
        };

        withUsbLink ("usb4", "cable pulled while a 4 KiB preset crosses on the frame path: not Done, never stuck; found again when plugged back", [&] (Scenario& s)
        {
            std::string figures;
            // Due at the fourth frame, so the upload is plainly under way while up to 60 of the 64
            // frames are still to come.
            const auto crossed = pullDuringUpload (s, longPreset, [] (const std::vector<Received>& m) {
                return withCommand (m, 0, SysexFrame::cmdUploadFrame).size() >= 4;
            }, figures);
            const size_t frames = withCommand (crossed, 0, SysexFrame::cmdUploadFrame).size();
            // Proves that the pull interrupted something: had all 64 frames crossed first, "not
            // Done" would come from a missing answer, which is the case usb5 tests.
            s.expect (frames < 64, "all 64 frames had crossed when the cable was pulled");
            s.note (std::to_string (frames) + " of 64 frames crossed; " + figures);
        });

        withUsbLink ("usb5", "cable pulled while the link waits for the answer after the last byte: not Done, never stuck; found again", [&] (Scenario& s)
        {
            // The stand-in answers 1.5 s late: the cable goes while the
            // request after the preset waits for its answer.
            s.expect (usb.gadget ({ "amp", "--latency", "1500" }) == 0, "cannot restart the stand-in: " + usb.gadgetSaid());
            const PresetClass preset;
            std::string figures;
            const auto crossed = pullDuringUpload (s, preset, [] (const std::vector<Received>& m) {
                // Looks for the preset first and then for a request at or after its place, since a
                // request sent before the preset says nothing about the wait that follows it.
                // Request, preset is not yet due; request, preset, request is. withCommand is
                // given one message at a time so that the position is known.
                for (size_t i = 0; i < m.size(); ++i)
                    if (withCommand ({ m[i] }, 0, SysexFrame::cmdPresetMessage).size() == 1)
                        return requestsFor ({ m.begin() + static_cast<std::ptrdiff_t> (i), m.end() }, 0x74) > 0;
                return false;
            }, figures);
            const auto presets = withCommand (crossed, 0, SysexFrame::cmdPresetMessage);
            // The amplifier got every byte, yet pullDuringUpload demands "not Done": the upload
            // must be judged by the answer and not by the sending.
            s.expect (presets.size() == 1 && presets[0].bytes == embedded, "the preset did not cross whole before the pull");
            s.note ("the preset crossed whole, then the request; " + figures);
        });
        // Ends the shared link while its trace still exists, and before usb6 starts a search of
        // its own on the same ports.
        link.reset();

        {
            // The stand-in answers only after a minute, so the first round's
            // request is open when the amplifier goes, however long the power
            // cycle takes; it comes back as another (software number 2001,
            // answering at once) under the same client number.
            Scenario s ("usb6", "USB amplifier powered off and on inside one search: found again, Done");
            s.expect (usb.gadget ({ "amp", "--latency", "60000" }) == 0, "cannot restart the stand-in: " + usb.gadgetSaid());
            // Read while the amplifier is still there, for comparison with its number after the
            // power cycle.
            const int before = clientNumberOf (usbClientName);
            TraceLog searchTrace;
            const size_t from = usb.mark();
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            l->setTrace (searchTrace.function());
            l->findDeviceThread (g_ModelIDs);
            const bool asked = waitUntil ([&] {
                return ! roundsIn (searchTrace.all()).empty() && requestsFor (usb.crossed (from), 0x74) > 0;
            }, Guard::connection, 5);
            // Read at their moment: once the amplifier is back the link may
            // rightly find it at any time.
            const size_t roundsBefore = roundsIn (searchTrace.all()).size();
            s.expect (asked, "no round's request crossed USB");
            // Exactly one round means the search is still waiting on its first request, so the
            // power cycle falls inside that round and not between two.
            s.expect (roundsBefore == 1, std::to_string (roundsBefore) + " rounds when the first request crossed USB, not 1");
            s.expect (! l->IsConnected(), "connected before the power cycle");
            const Stopwatch offAt;
            s.expect (usb.gadget ({ "off" }) == 0, "power-off failed: " + usb.gadgetSaid());
            // The other software number tells the two lives of the amplifier apart: a link that
            // reports 2001 must have heard the one that came back.
            s.expect (usb.gadget ({ "on", "--sw", "2001" }) == 0, "power-on failed: " + usb.gadgetSaid());
            const double cycleMs = offAt.ms();
            const Stopwatch onAt;
            // clientNumberOf gives a negative number while the client is absent, so the wait ends
            // when the kernel has made it again.
            const bool back = waitUntil ([&] { return clientNumberOf (usbClientName) >= 0; }, Guard::listing, 20);
            const int after = clientNumberOf (usbClientName);
            // The scenario depends on this: under a new number the return would look like a
            // different device, and the harder case of the same address with a new device behind
            // it would go untested.
            s.expect (back && after == before, "the USB client came back as " + std::to_string (after) + ", not " + std::to_string (before));
            // The pattern is anchored at its end and names the first life's number. A match would
            // mean the request had been answered before the power went, so that nothing was open.
            s.expect (searchTrace.matching ("software number 2000$").empty(), "the amplifier answered before it went");
            const bool found = waitUntil ([&] { return l->IsConnected() && l->getDeviceSwSvnNo() == 2001; }, Guard::connection, 20);
            const double foundMs = onAt.ms();
            std::string pair;
            double doneMs = 0.0;
            s.expect (found, "the amplifier (software number 2001) not found within " + seconds (Guard::connection) + " of the power-on; software number "
                             + std::to_string (l->getDeviceSwSvnNo()));
            if (found)
            {
                pair = waitPairChosen (searchTrace);
                s.expect (pairIsOn (pair, usbPortName), "the pair is not the USB port's: " + pair);
                doneMs = uploadEmbedded (s, *l, "after the power cycle");
            }
            s.note ("client " + std::to_string (before) + " before and after; off and on in " + fixed (cycleMs, 0)
                    + " ms, found " + fixed (foundMs, 0) + " ms after the power-on; upload to Done " + fixed (doneMs, 0)
                    + " ms, preset identical");
            l.reset();
            s.finish (failed);
        }

        {
            Scenario s ("usb7", "USB amplifier plugged in only after the program started searching: found");
            // Pulled before the link is created, so that its first list is made without the
            // amplifier.
            s.expect (usb.cable (false), "cannot pull the cable");
            const size_t from = usb.mark();
            TraceLog lateTrace;
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            l->setTrace (lateTrace.function());
            l->findDeviceThread (g_ModelIDs);
            const bool searching = waitUntil ([&] { return roundsIn (lateTrace.all()).size() >= 2; }, Guard::connection, 20);
            // Copied before the cable goes in. Its first entry shows what the link saw when it
            // started; later lists are not looked at.
            const auto listsBefore = lateTrace.matching ("^outputs: ");
            s.expect (searching, "fewer than 2 rounds without the USB amplifier");
            s.expect (! listsBefore.empty() && listsBefore.front().find (usbPortName) == std::string::npos,
                      "the USB port listed before the cable was plugged");
            s.expect (! l->IsConnected(), "connected before the cable was plugged");
            const Stopwatch pluggedAt;
            s.expect (usb.cable (true), "cannot plug the cable");
            const bool found = waitConnected (*l);
            const double foundMs = pluggedAt.ms();
            std::string pair;
            s.expect (found, "not found within " + seconds (Guard::connection) + " of plugging the cable");
            pair = waitPairChosen (lateTrace);
            s.expect (pairIsOn (pair, usbPortName), "the pair is not the USB port's: " + pair);
            s.expect (requestsFor (usb.crossed (from), 0x74) >= 1, "no request crossed USB");
            // A fresh request on the chosen pair shows that it works both ways now. The && keeps
            // it from being asked of a link that was not found.
            s.expect (found && l->ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs), "no answer on the pair");
            s.note ("searched " + std::to_string (roundsIn (lateTrace.all()).size()) + " rounds in all; found "
                    + fixed (foundMs, 0) + " ms after the plug");
            l.reset();
            s.finish (failed);
        }

        {
            // The same search each time: Midi Through, the VirMIDI and serial
            // ports listed ahead of the amplifier. Timed from the trace.
            Scenario s ("usb9", "start to pair chosen, Midi Through and the VirMIDI ports listed ahead of the USB amplifier: the amplifier's own pair every time");
            constexpr int runs = 5;
            std::vector<double> figures;
            int atOnce = 0;
            std::string lists;
            for (int r = 0; r < runs; ++r)
            {
                TraceLog runTrace;
                // A new link and a new trace for every run, so no run can profit from what an
                // earlier one learnt.
                auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
                l->setTrace (runTrace.function());
                const Stopwatch started;
                l->findDeviceThread (g_ModelIDs);
                const bool found = waitConnected (*l);
                // When the link did not connect, the trace is read as it stands instead of waiting
                // again for a line that may not come.
                const std::string pair = found ? waitPairChosen (runTrace) : pairChosen (runTrace);
                TraceLog::Clock::time_point chosenAt;
                const std::string run = "run " + std::to_string (r + 1);
                s.expect (found, run + ": not connected within " + seconds (Guard::connection));
                s.expect (pairIsOn (pair, usbPortName) && pair.find ("through a loop") == std::string::npos,
                          run + ": the pair is not the USB port's own: " + pair);
                // Timed by the trace line itself, so the interval at which waitConnected looks
                // does not enter the figure. A run without that line adds none, so there may be
                // fewer figures than runs.
                if (runTrace.timeOfFirst ("^pair chosen: ", chosenAt))
                    figures.push_back (started.msUntil (chosenAt));
                // Counted for the note alone; a run that chose its pair by another way is not a
                // failure.
                atOnce += runTrace.matching ("^answer on input [0-9]+ to output [0-9]+, one device: the only request").empty() ? 0 : 1;
                const auto outputsLine = runTrace.matching ("^outputs: ");
                const int usbAt = outputsLine.empty() ? -1 : indexInTracedList (outputsLine.front(), usbPortName);
                const int throughAt = outputsLine.empty() ? -1 : indexInTracedList (outputsLine.front(), "Midi Through");
                const int virAt = outputsLine.empty() ? -1 : indexInTracedList (outputsLine.front(), "VirMIDI");
                // Checks the scenario's premise in every run. A port that is not listed has index
                // -1, and each of the comparisons then fails: with Midi Through at 0, VirMIDI at 1
                // and the amplifier at 5 the order holds, with the amplifier at -1 it does not.
                s.expect (throughAt >= 0 && virAt >= 0 && usbAt > throughAt && usbAt > virAt,
                          run + ": Midi Through and the VirMIDI ports not listed ahead of the amplifier: "
                              + (outputsLine.empty() ? std::string ("no list traced") : outputsLine.front()));
                if (r == 0 && ! outputsLine.empty())
                    lists = "the USB amplifier output " + std::to_string (usbAt) + ", Midi Through " + std::to_string (throughAt)
                          + ", the first VirMIDI " + std::to_string (virAt);
                l.reset();
            }
            std::string text;
            for (const double ms : figures)
                text += (text.empty() ? "" : ", ") + fixed (ms, 0);
            // Sorted in a copy made after the text, so the note shows the times in the order of
            // the runs. With 5 figures the median is the one at index 2; with an even number it is
            // the upper of the two in the middle.
            auto sorted = figures;
            std::sort (sorted.begin(), sorted.end());
            s.note ("start to pair chosen " + text + " ms"
                    + (sorted.empty() ? std::string() : " (median " + fixed (sorted[sorted.size() / 2], 0) + " ms)") + " in "
                    + std::to_string (runs) + " runs; " + std::to_string (atOnce)
                    + " chosen at once as the only request that could be answered there; " + lists);
            s.finish (failed);
        }

        {
            // Its far end echoes every byte it receives, then answers: its input
            // passes on what its output is sent, and it is still the amplifier.
            Scenario s ("usb10", "soft-thru amplifier over USB (every byte echoed, then the answer): the pair is its own, not through a loop or route; Done, the preset identical; A / B answered");
            const size_t logFrom = readLog ("/tmp/usb-amp.log").size();
            if (s.expect (usb.gadget ({ "thru" }) == 0, "cannot start the soft-thru stand-in: " + usb.gadgetSaid()))
            {
                TraceLog thruTrace;
                const size_t from = usb.mark();
                auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
                l->setTrace (thruTrace.function());
                const Stopwatch started;
                l->findDeviceThread (g_ModelIDs);
                const bool found = waitConnected (*l);
                const double foundMs = started.ms();
                const std::string pair = found ? waitPairChosen (thruTrace) : pairChosen (thruTrace);
                s.expect (found, "not connected within " + seconds (Guard::connection));
                s.expect (pairIsOn (pair, usbPortName), "the pair is not the USB port's: " + pair);
                s.expect (pair.find ("through a loop or route") == std::string::npos, "taken as a loop: " + pair);
                // The link saw the echo: the stand-in really passes on what it gets.
                const auto inputsLine = thruTrace.matching ("^inputs: ");
                const int usbInput = inputsLine.empty() ? -1 : indexInTracedList (inputsLine.front(), usbPortName);
                // The colon ends the number in the pattern, so input 1 is not matched by a line
                // about input 12. Without a listed USB input the number is -1, no line matches,
                // and the check fails as it should.
                s.expect (! thruTrace.matching ("^our own messages come back on input " + std::to_string (usbInput) + ":").empty(),
                          "the link never saw its messages come back on the USB input " + std::to_string (usbInput));
                const auto crossed = usb.crossed (from);
                // The length is tested first, which makes the fixed indices valid. Bytes 6 to 11
                // are not compared, so checks that differ there are recognised too.
                const auto isLoopCheck = [] (const Received& m) {
                    const Bytes& b = m.bytes;
                    return b.size() == 15 && b[1] == 0x7E && b[2] == 0x7F && b[3] == 0x06 && b[4] == 0x02 && b[5] == 0x7D
                        && b[12] == 0x56 && b[13] == 0x4D && b[14] == 0xF7;
                };
                const auto checks = std::count_if (crossed.begin(), crossed.end(), isLoopCheck);
                s.expect (checks >= 1, "no loop check crossed USB");
                double doneMs = 0.0;
                bool answered = false;
                if (found)
                {
                    doneMs = uploadEmbedded (s, *l, "soft-thru");
                    const PresetClass preset;
                    BasicSysexProtocolClass protocol (l.get(), &preset);
                    s.expect (protocol.Toggle (l->getConnectionSerial()), "the toggle did not start");
                    // Waits for the state to leave toggleWaiting and also for the thread to stop,
                    // because `protocol` is destroyed at the end of this block.
                    waitUntil ([&] { return protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting
                                            && ! protocol.isThreadRunning(); }, Guard::upload, 5);
                    answered = protocol.GetToggleState() == BasicSysexProtocolClass::toggleAnswered;
                    s.expect (answered, "the toggle not answered (state " + std::to_string (protocol.GetToggleState()) + ")");
                }
                // What the stand-in received, as it logged it.
                std::string received;
                const auto got = readLog ("/tmp/usb-amp.log");
                for (size_t i = logFrom; i < got.size(); ++i)
                {
                    const Bytes& b = got[i].bytes;
                    // A loop check is printed whole; any other message is cut to 8 bytes, with its
                    // length added when it is longer, so a preset does not fill the log.
                    received += (received.empty() ? "" : ", ")
                              + (isLoopCheck (got[i]) ? hexAll (b) + " (the loop check)"
                                                      : hex (b, 8) + (b.size() > 8 ? " (" + std::to_string (b.size()) + " bytes)" : std::string()));
                }
                line ("INFO usb10 the soft-thru stand-in received: %s", received.c_str());
                s.note ("found " + fixed (foundMs, 0) + " ms, " + pair + "; " + std::to_string (checks)
                        + " loop check crossed USB, its echo seen on input " + std::to_string (usbInput) + "; upload to Done "
                        + fixed (doneMs, 0) + " ms, preset identical; A / B " + (answered ? "answered" : "not answered"));
                l.reset();
            }
            s.finish (failed);
        }

        {
            // The stand-in answers 1.5 s late, so that the answer after the
            // last byte, or after the toggle, is awaited while a second device
            // comes; the link must see it come and still take the answer.
            Scenario s ("usb11", "a second device plugged while the answer after an upload or a toggle is awaited: the answer counts, Done or answered, the connection unchanged");
            s.expect (usb.gadget ({ "amp", "--latency", "1500" }) == 0, "cannot restart the stand-in: " + usb.gadgetSaid());
            TraceLog waitTrace;
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            l->setTrace (waitTrace.function());
            l->findDeviceThread (g_ModelIDs);
            const bool found = waitConnected (*l);
            s.expect (found, "not connected within " + seconds (Guard::connection));
            struct Case
            {
                const char* what;
                bool upload;
                bool aseqdump;   // else a client with a port both ways
                const char* name;   // its port's name, as listed
            };
            // Two operations, each with two kinds of second device. The names alternate, so a late
            // list that still shows the device of the case before cannot pass for this case's own.
            const Case cases[] = {
                { "upload, a client with a port", true, false, "Plugged" },
                { "upload, aseqdump started", true, true, "aseqdump" },
                { "toggle, a client with a port", false, false, "Plugged" },
                { "toggle, aseqdump started", false, true, "aseqdump" },
            };
            std::string figures;
            for (const auto& c : cases)
            {
                // Without a connection no case can be run; the scenario has already failed at the
                // check above.
                if (! found)
                    break;
                // Used twice: the operation is started for this connection, and at the end the
                // serial must still be the same.
                const int serial = l->getConnectionSerial();
                // A position in the trace's lines, not in the witness's text as `from` is. Lists
                // and disconnections from before this case are thereby left out.
                const size_t traceFrom = waitTrace.size();
                const size_t from = usb.mark();
                const PresetClass preset;
                BasicSysexProtocolClass protocol (l.get(), &preset);
                const Stopwatch t;
                const bool begun = c.upload ? protocol.StartUpload (serial) : protocol.Toggle (serial);
                // Both parts are needed: the state says how the operation came out, the stopped
                // thread that it is over. An upload is finished whether or not it was Done, so its
                // outcome is read separately through WasDelivered().
                const auto ended = [&] {
                    return ! protocol.isThreadRunning()
                        && (c.upload ? protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                     : protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting);
                };
                // The request after the preset or the toggle has crossed: its
                // answer is awaited.
                const unsigned char sent = c.upload ? SysexFrame::cmdPresetMessage : SysexFrame::cmdAbToggle;
                // The same test as in usb5, with the command of the operation under test: only a
                // request that follows the preset or the toggle shows that the wait has begun.
                const bool awaited = waitUntil ([&] {
                    const auto m = usb.crossed (from);
                    for (size_t i = 0; i < m.size(); ++i)
                        if (withCommand ({ m[i] }, 0, sent).size() == 1)
                            return requestsFor ({ m.begin() + static_cast<std::ptrdiff_t> (i), m.end() }, 0x74) > 0;
                    return false;
                }, Guard::witness, 2);
                const double requestMs = t.ms();
                // Just one of the two is created. Both pointers last until the end of the loop's
                // body, so the second device stays present while the answer is awaited and is gone
                // when the next case starts.
                std::unique_ptr<ExtraClient> client;
                std::unique_ptr<Background> dump;
                if (c.aseqdump)
                    dump = std::make_unique<Background> (std::vector<std::string> { "/bin/aseqdump" }, workDir + "/usb11-aseqdump.txt");
                else
                    client = std::make_unique<ExtraClient> (c.name);
                // Read at its moment: the link has listed the new device; is
                // the answer still awaited?
                const auto listed = [&] {
                    const auto lines = waitTrace.all();
                    // rfind with position 0 tests whether the line begins with "outputs: ". The
                    // quote in front of the name makes it match at the beginning of a listed name,
                    // not in its middle.
                    for (size_t i = traceFrom; i < lines.size(); ++i)
                        if (lines[i].rfind ("outputs: ", 0) == 0 && lines[i].find (std::string ("\"") + c.name) != std::string::npos)
                            return true;
                    return false;
                };
                bool stillAwaited = false;
                const bool seen = waitUntil ([&] {
                    // The order of these two looks is the point: the list is read first and the
                    // operation second. If it has not ended by then, it had not ended when the
                    // device was listed either. The other way round, the answer could slip in
                    // between and the case would pass untested.
                    const bool now = listed();
                    stillAwaited = ! ended();
                    return now;
                }, Guard::listing, 2);
                // If the wait ran out, the last look says nothing about the moment of listing, so
                // the value is dropped.
                stillAwaited = stillAwaited && seen;
                const double listedMs = t.ms();
                // Waited for even if the device was never seen, because the checks below need the
                // outcome and `protocol` must not be left in mid-operation.
                waitUntil (ended, Guard::upload, 5);
                const double endMs = t.ms();
                const bool counted = c.upload ? protocol.WasDelivered()
                                              : protocol.GetToggleState() == BasicSysexProtocolClass::toggleAnswered;
                const std::string what = c.what;
                s.expect (begun, what + ": did not start");
                s.expect (awaited, what + ": no request crossed USB after it");
                s.expect (c.aseqdump ? dump->running() : client->ok(), what + ": the second device did not start");
                s.expect (seen, what + ": the link never listed the second device");
                // Keeps a run that tested nothing from passing: an answer that came before the
                // device was listed would be counted anyway.
                s.expect (stillAwaited, what + ": the link listed the second device only after the answer (the device came too late to test)");
                s.expect (counted, what + (c.upload ? ": not Done" : ": not answered"));
                s.expect (l->IsConnected() && l->getConnectionSerial() == serial,
                          what + ": the connection changed (serial " + std::to_string (serial) + ", now "
                              + std::to_string (l->getConnectionSerial()) + ")");
                const auto lines = waitTrace.all();
                // Looks through every line since the case began, so a connection that was dropped
                // and made again shows up together with the reason the link gave.
                for (size_t i = traceFrom; i < lines.size(); ++i)
                    s.expect (lines[i].rfind ("disconnected: ", 0) != 0, what + ": " + lines[i]);
                figures += (figures.empty() ? "" : "; ") + what + ": request crossed " + fixed (requestMs, 0) + " ms, device listed "
                         + fixed (listedMs, 0) + " ms, " + (counted ? (c.upload ? "Done" : "answered") : "not counted")
                         + " " + fixed (endMs, 0) + " ms after the start";
            }
            s.note (figures);
            l.reset();
            s.finish (failed);
        }
        // The routes' scenarios with the plain stand-in again.
        if (usb.gadget ({ "amp" }) != 0)
            line ("INFO cannot restart the stand-in: %s", usb.gadgetSaid().c_str());

        //----------------------------------------------------------------------
        // Routes between Midi Through and the USB amplifier, as users make
        // them: the program claims nothing the amplifier did not answer.
        juce::String throughId, usbOutputId, usbInputId;
        waitUntil ([&] {
            const auto outs = ports.getOutputs();
            const auto ins = ports.getInputs();
            const int t = indexOfName (outs, "Midi Through"), o = indexOfName (outs, usbPortName), i = indexOfName (ins, usbPortName);
            throughId = t >= 0 ? outs.getReference (t).identifier : juce::String();
            usbOutputId = o >= 0 ? outs.getReference (o).identifier : juce::String();
            usbInputId = i >= 0 ? ins.getReference (i).identifier : juce::String();
            return throughId.isNotEmpty() && usbOutputId.isNotEmpty() && usbInputId.isNotEmpty();
        }, Guard::listing, 50);
        // The part before the dash is the client number: "14-0" gives 14.
        const int throughClient = throughId.upToFirstOccurrenceOf ("-", false, false).getIntValue();

        {
            Scenario s ("route1", "routes both ways between Midi Through and the USB amplifier: the pair is the amplifier's own ports in each of 3 searches; Done, the preset identical at the gadget");
            if (s.expect (throughId.isNotEmpty() && usbOutputId.isNotEmpty(), "Midi Through or the USB port not listed"))
            {
                // With both routes in place a request sent to Midi Through reaches the amplifier
                // as well, and its answer comes back through Midi Through too, so two pairs seem
                // to lead to it. The routes are removed at the end of this block, after the last
                // link has been closed.
                const Route toAmp (throughId, usbOutputId, workDir), fromAmp (usbInputId, throughId, workDir);
                s.expect (toAmp.made, "aconnect " + toAmp.describe() + " failed: " + toAmp.said());
                s.expect (fromAmp.made, "aconnect " + fromAmp.describe() + " failed: " + fromAmp.said());
                aconnectBlock ("route1", throughClient, workDir);
                // Three searches with the routes in place; the upload after the
                // first. A search that pairs elsewhere prints its trace.
                std::string figures;
                for (int r = 0; r < 3; ++r)
                {
                    TraceLog routeTrace;
                    auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
                    l->setTrace (routeTrace.function());
                    const Stopwatch started;
                    l->findDeviceThread (g_ModelIDs);
                    const bool found = waitConnected (*l);
                    const double foundMs = started.ms();
                    const std::string pair = found ? waitPairChosen (routeTrace) : pairChosen (routeTrace);
                    const std::string run = "search " + std::to_string (r + 1);
                    double doneMs = 0.0;
                    s.expect (found, run + ": not connected within " + seconds (Guard::connection));
                    const bool own = s.expect (pairIsOn (pair, usbPortName), run + ": the pair is not the amplifier's own ports: " + pair);
                    // One upload is enough to show that the pair carries a preset, and it is tried
                    // only on the amplifier's own ports; the later searches are there to see
                    // whether the choice is the same each time.
                    if (found && own && r == 0)
                        doneMs = uploadEmbedded (s, *l, "with the routes");
                    // The whole trace is printed just for a search that chose wrongly, as its
                    // lines are then needed to see why.
                    if (! own)
                        for (const auto& text : routeTrace.all())
                            line ("INFO route1 %s trace: %s", run.c_str(), text.c_str());
                    // How the pair was chosen.
                    const auto how = routeTrace.matching ("^(answer on input|confirming:|our own messages come back)");
                    // The trace lines that explain the choice are joined with " / " for the note.
                    // They are reported and not checked, since the right pair may be reached in
                    // more than one way.
                    std::string said;
                    for (const auto& text : how)
                        said += (said.empty() ? "" : " / ") + text;
                    figures += (figures.empty() ? "" : "; ") + run + " found " + fixed (foundMs, 0) + " ms ("
                             + (said.empty() ? std::string ("no note") : said) + ")"
                             + (r == 0 ? ", upload to Done " + fixed (doneMs, 0) + " ms, preset identical" : std::string());
                    l.reset();
                }
                s.note ("routes " + toAmp.describe() + " and " + fromAmp.describe() + "; " + figures);
            }
            s.finish (failed);
        }

        {
            // During the search the request sent to Midi Through reaches the
            // amplifier too; its answers come one after the other, so one may
            // arrive after the preset without answering the request sent then.
            Scenario s ("route2", "a route from Midi Through to a busy USB amplifier (800 ms a request, one after the other) that goes silent once the preset arrives: not Done");
            s.expect (usb.gadget ({ "amp", "--latency", "800", "--busy", "--silent-after-preset" }) == 0,
                      "cannot restart the stand-in: " + usb.gadgetSaid());
            if (s.expect (throughId.isNotEmpty() && usbOutputId.isNotEmpty(), "Midi Through or the USB port not listed"))
            {
                const Route toAmp (throughId, usbOutputId, workDir);
                s.expect (toAmp.made, "aconnect " + toAmp.describe() + " failed: " + toAmp.said());
                TraceLog routeTrace;
                auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
                l->setTrace (routeTrace.function());
                l->findDeviceThread (g_ModelIDs);
                const bool found = waitConnected (*l);
                s.expect (found, "not connected within " + seconds (Guard::connection));
                if (found)
                {
                    const PresetClass preset;
                    BasicSysexProtocolClass protocol (l.get(), &preset);
                    // Marked after the connection stands, so requests of the search that crossed
                    // earlier are not counted. Any still on their way may be, which is why the
                    // note says "from the upload on" and not "after the preset".
                    const size_t from = usb.mark();
                    const Stopwatch t;
                    s.expect (uploadAndWait (protocol), "the upload did not end within " + seconds (Guard::upload));
                    const double ms = t.ms();
                    std::vector<Received> presets;
                    waitUntil ([&] { presets = withCommand (usb.crossed (from), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); },
                               Guard::witness, 20);
                    const size_t requestsAfter = presets.empty() ? 0 : requestsFor (usb.crossed (from), 0x74);
                    // The rule under test: an answer that belongs to an earlier request may arrive
                    // after the preset, but must not be taken as proof of delivery.
                    s.expect (! protocol.WasDelivered(), "Done after " + fixed (ms, 0) + " ms, though the amplifier answered no request after the preset ("
                                                         + std::to_string (presets.size()) + " preset crossed USB)");
                    s.note ("route " + toAmp.describe() + "; " + waitPairChosen (routeTrace) + "; the upload ended not Done after "
                            + fixed (ms, 0) + " ms; " + std::to_string (presets.size()) + " preset crossed USB, "
                            + std::to_string (requestsAfter) + " requests crossed from the upload on");
                }
                l.reset();
            }
            s.finish (failed);
        }
        // The stand-in as the product's scenarios after these expect it.
        if (usb.gadget ({ "amp" }) != 0)
            line ("INFO cannot restart the stand-in: %s", usb.gadgetSaid().c_str());

        return failed;
    }
}
