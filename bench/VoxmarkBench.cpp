// Voxmark Updater - prints the figures we track, side by side, in one run.
// SPDX-License-Identifier: GPL-3.0-or-later
//
//   voxmark_bench [--seconds N] [--quick] [--only cpu,reply,find,confirm,quit,packing,upload]
//
// Figures are measured, never judged: nothing here fails on a slow machine.
// Progress goes to stderr, the table to stdout.
#include "link/Drv8x7.h"
#include "link/JuceMidiPortSystem.h"
#include "link/MidiInterfaceClass.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "tests/support/TestPreset.h"
#include "sim/VirtualAmplifier.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // main fills this once from the command line and hands it unchanged to each benchmark. The
    // defaults make a full run of all groups.
    struct Options
    {
        // Must stay above 0, which main enforces: cpuPercentOver divides by the time that passed.
        double seconds = 10.0;
        bool quick = false;
        std::string only;   // comma-separated figure groups; empty: all

        // Commas are put around both the list and the name so that just whole names match:
        // "reply,find" becomes ",reply,find,", which holds ",find," but not ",fin,". Spaces are
        // not trimmed, so "cpu, reply" does not select reply.
        bool wants (const std::string& group) const
        {
            return only.empty() || ("," + only + ",").find ("," + group + ",") != std::string::npos;
        }
    };

    // One line of the table, already formatted as text. A value of "-" marks a figure that could
    // not be measured, with the reason or the sample count in the notes.
    struct Row
    {
        std::string figure, value, unit, notes;
    };

    // Filled through add() on the main thread in the order the benchmarks run, and read by
    // printTable() at the end, which needs the complete list to work out the column widths.
    std::vector<Row> rows;

    void add (std::string figure, std::string value, std::string unit, std::string notes = {})
    {
        rows.push_back ({ std::move (figure), std::move (value), std::move (unit), std::move (notes) });
    }

    void progress (const std::string& what)
    {
        std::fprintf (stderr, "voxmark_bench: %s\n", what.c_str());
    }

    // Formats with a fixed number of decimals, rounding as printf does: fixed (12.345, 1) gives
    // "12.3" and 0 decimals gives no point at all.
    std::string fixed (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return text;
    }

    // The clock of the simulated MIDI system serves for all wall times here. Durations are
    // differences of two readings, but DeliveryStamp also keeps a raw one, where 0 means that
    // nothing was stamped, so a reading has to be above 0.
    double nowMs() { return SimulatedMidiSystem::nowMs(); }

    // Takes fractions, so 0.2 sleeps for 200 microseconds. The system may sleep longer than asked,
    // which is why callers measure the time that passed instead of assuming it.
    void sleepMs (double ms)
    {
        std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (ms));
    }

    // User and system time of the whole process, in seconds.
    double processCpuSeconds()
    {
        // RUSAGE_SELF adds up all threads of the process, so the link's own thread is counted
        // although the main thread makes the call.
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        // Seconds and microseconds come in separate fields: 1 s and 250000 us make 1.25.
        return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
             + static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    // Polls `condition` every `periodMs` (0: spins) until it holds or `timeoutMs` pass.
    template <typename Condition>
    bool pollUntil (Condition condition, double timeoutMs, double periodMs = 1.0)
    {
        // The condition is tested before the deadline, so one that already holds gives true
        // without any sleep. A caller that ignores the result has to read the state itself
        // afterwards.
        const double end = nowMs() + timeoutMs;
        while (! condition())
        {
            // One last test after the deadline: the condition may have come true since the loop
            // tested it, for instance when the sleep overran.
            if (nowMs() > end)
                return condition();
            if (periodMs > 0.0)
                sleepMs (periodMs);
        }
        return true;
    }

    // Picks the nearest rank and does not interpolate, so the result is a value that was really
    // measured. It takes a copy because sorting would disturb the caller's order.
    double percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        // Adding 0.5 before the cut rounds to the nearest index. For 50 samples and p = 0.9 that
        // is 0.9 * 49 + 0.5 = 44.6, so index 44, the 45th smallest.
        const auto index = static_cast<size_t> (p * static_cast<double> (values.size() - 1) + 0.5);
        return values[std::min (index, values.size() - 1)];
    }

    // With an even count this is the upper of the two middle values, not their mean: for 10
    // samples 0.5 * 9 + 0.5 = 5, the sixth smallest.
    double median (const std::vector<double>& values) { return percentile (values, 0.5); }

    // Searches from the end, so among devices of the same name the last one listed is taken.
    // Without a match the identifier is empty.
    juce::String identifierOf (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
    {
        for (int i = devices.size(); --i >= 0;)
            if (devices.getReference (i).name == name)
                return devices.getReference (i).identifier;
        return {};
    }

    //==========================================================================
    // 1. CPU used by the link's thread, as the process's CPU time over wall time.
    double cpuPercentOver (double seconds)
    {
        // The calling thread sleeps through the measure and so adds next to nothing itself. 0.02 s
        // of CPU time over 10 s gives 0.2 %; several busy threads together can exceed 100 %.
        const double cpu0 = processCpuSeconds();
        const double t0 = nowMs();
        sleepMs (seconds * 1000.0);
        // The measured time is the divisor, not `seconds`, because the sleep may run over.
        const double wallSeconds = (nowMs() - t0) / 1000.0;
        return (processCpuSeconds() - cpu0) / wallSeconds * 100.0;
    }

    // Each case has its own scope, so its link and that link's thread are gone before the next
    // case is measured. Within a scope the link is declared last and therefore destroyed first,
    // while the MIDI system it refers to still exists.
    void benchCpu (const Options& o)
    {
        const auto secondsText = fixed (o.seconds, 0) + " s";

        {
            progress ("CPU, no devices (" + secondsText + ")");
            SimulatedMidiSystem midi (false);
            MidiInterfaceClass link (true, true, midi);
            link.findDeviceThread (g_ModelIDs);
            // Lets the start of the thread and the first reading of the ports pass, so that the
            // figure shows the steady state.
            sleepMs (200);
            add ("CPU, no devices", fixed (cpuPercentOver (o.seconds), 3), "% of a core",
                 "simulated, no ports, over " + secondsText);
        }
        {
            progress ("CPU, connected (" + secondsText + ")");
            SimulatedMidiSystem midi;
            VirtualAmplifier amp (midi);
            amp.plug();
            MidiInterfaceClass link (true, true, midi);
            link.findDeviceThread (g_ModelIDs);
            // Measured after connecting, so the search is left out. If no connection comes about,
            // the row is still added with "-", which keeps the table's shape the same from run to
            // run.
            if (pollUntil ([&] { return link.IsConnected(); }, 10000))
                add ("CPU, connected", fixed (cpuPercentOver (o.seconds), 3), "% of a core",
                     "simulated, loopback + amplifier, over " + secondsText);
            else
                add ("CPU, connected", "-", "% of a core", "did not connect within 10 s");
        }
        {
            progress ("CPU, JUCE MIDI (" + secondsText + ")");
            JuceMidiPortSystem ports;
            MidiInterfaceClass link (true, true, ports);
            link.findDeviceThread (g_ModelIDs);
            sleepMs (200);
            // Taken before the devices are counted below: listing them costs CPU time in this same
            // process and would be added to the figure.
            const double percent = cpuPercentOver (o.seconds);
            const auto outs = juce::MidiOutput::getAvailableDevices().size();
            const auto ins = juce::MidiInput::getAvailableDevices().size();
            add ("CPU, JUCE MIDI on this machine", fixed (percent, 3), "% of a core",
                 std::to_string (outs) + " outputs, " + std::to_string (ins) + " inputs, over " + secondsText);
        }
    }

    //==========================================================================
    // 2. From the delivery of the amplifier's reply to IsConnected() seen true.
    //    A second input on the amplifier's port, opened before the link's,
    //    is called first by the simulated system and stamps the delivery.
    //    The poll sleeps until the request has gone out and spins only for
    //    the reply's latency, so that the spinning thread is seldom preempted
    //    just then; the latency itself is not part of the figure.
    class DeliveryStamp final : public juce::MidiInputCallback
    {
    public:
        // Holds a reference to the link, so the link has to be declared before the stamp and
        // outlive it.
        explicit DeliveryStamp (const MidiInterfaceClass& l) : link (l) {}

        // May be called on a thread other than the one that reads the results, hence the atomic
        // members.
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
        {
            // The length is tested first, since a short message has no byte at commandPos to read.
            if (m.getRawDataSize() > SysexFrame::commandPos
                && m.getRawData()[SysexFrame::commandPos] == SysexFrame::cmdSwVersionReply)
            {
                // Read before the stamp is taken. If the link is connected already, its input was
                // called before this one and the stamp would come too late to be a start time. The
                // flag is also stored before the stamp, so a reader that sees the new stamp sees
                // the flag that belongs to it.
                linkWasFirst.store (link.IsConnected());
                stampMs.store (nowMs());
            }
        }

        const MidiInterfaceClass& link;
        // 0 means that no reply has been seen in this round; a further reply overwrites the time.
        std::atomic<double> stampMs { 0.0 };
        std::atomic<bool> linkWasFirst { false };
    };

    // Each round plugs the amplifier in, measures one connection and unplugs it again, with the
    // same link throughout. A round that fails to open the tap or to connect ends the loop, and
    // the figures come from the samples taken until then.
    void benchReplyToConnected (const Options& o)
    {
        const int repeats = o.quick ? 10 : 50;
        progress ("reply to IsConnected, " + std::to_string (repeats) + " times");

        constexpr double replyLatencyMs = 5.0;
        SimulatedMidiSystem midi (false);
        VirtualAmplifier amp (midi);
        amp.setReplyLatencyMs (replyLatencyMs);
        std::atomic<bool> requested { false };
        // Notes the moment a version request arrives, which ends the sleeping part of the wait
        // below and starts the spinning part.
        amp.setReceiveObserver ([&] (const VirtualAmplifier::Bytes& bytes) {
            if (SysexFrame::isSwRequest (bytes.data(), bytes.size()))
                requested.store (true);
        });
        MidiInterfaceClass link (true, true, midi);
        DeliveryStamp stamp (link);

        std::vector<double> samples;
        int discarded = 0;
        bool started = false;

        for (int i = 0; i < repeats; ++i)
        {
            amp.plug();
            // Opened straight after plugging, and in the first round before the link's search
            // starts, so that the tap comes ahead of the link's input. In later rounds the link's
            // thread is already running and may win; such rounds are discarded.
            auto tap = midi.openInput (identifierOf (midi.getInputs(), "RX370 USB MIDI"), &stamp);
            if (tap == nullptr)
                break;
            tap->start();
            // Cleared for each round. A `requested` left over from the round before would end the
            // first wait at once, and an old stamp could be taken for this round's delivery.
            stamp.stampMs.store (0.0);
            requested.store (false);

            // The search is started once. After that the running link has to notice by itself that
            // the amplifier was unplugged and plugged in again.
            if (! started)
                started = link.findDeviceThread (g_ModelIDs);

            // First sleeps in steps of 0.5 ms until the request is out, then polls with period 0,
            // which is a spin: a sleep there would be longer than the microseconds to be measured.
            if (! pollUntil ([&] { return requested.load(); }, 10000, 0.5)
                || ! pollUntil ([&] { return link.IsConnected(); }, 10000, 0.0))
                break;
            const double seen = nowMs();
            const double delivered = stamp.stampMs.load();

            // From milliseconds to microseconds: delivered at 1000.21 and seen at 1000.25 makes 40
            // us. A round without a stamp is discarded too, as it has no start time.
            if (delivered > 0.0 && ! stamp.linkWasFirst.load())
                samples.push_back ((seen - delivered) * 1000.0);
            else
                ++discarded;   // the link's input was called first

            tap.reset();
            amp.unplug();
            // The next round must not begin while the link still reports the old connection, or
            // its wait for IsConnected() would end at once.
            pollUntil ([&] { return ! link.IsConnected(); }, 10000);
        }

        const auto notes = "simulated, from delivery, " + std::to_string (samples.size()) + " samples"
                         + (discarded > 0 ? ", " + std::to_string (discarded) + " discarded" : std::string());
        add ("Reply to IsConnected, median", samples.empty() ? "-" : fixed (median (samples), 1), "us", notes);
        add ("Reply to IsConnected, p90", samples.empty() ? "-" : fixed (percentile (samples, 0.9), 1), "us", notes);
    }

    //==========================================================================
    // 3. Time to find the amplifier listed after other devices, and whether
    //    an answer sent before the last byte is taken for one after it.
    constexpr double findTimeoutMs = 300000.0;

    // Devices that never answer, each an output and an input on one client.
    void addOtherDevices (SimulatedMidiSystem& midi, int count)
    {
        // A count of 0 adds nothing, which is what addFindRow asks for when the amplifier is the
        // only pair.
        for (int i = 1; i <= count; ++i)
        {
            const auto name = "Synth " + juce::String (i);
            const int out = midi.addOutputPort (name, nullptr);
            // The input is given the client of the output just made, so the two form one device
            // and not two unrelated ports.
            midi.addInputPort (name, midi.getClient (out));
        }
    }

    // The amplifier behind the last of `pairs` port pairs; latency 0 keeps its default.
    void addFindRow (int pairs, double replyLatencyMs, const std::string& label)
    {
        // Adds one row from a single search, without repeats. The other devices are added before
        // the amplifier is plugged in, which puts it at the end of the lists.
        progress (label);
        SimulatedMidiSystem midi (false);
        addOtherDevices (midi, pairs - 1);
        VirtualAmplifier amp (midi);
        if (replyLatencyMs > 0.0)
            amp.setReplyLatencyMs (replyLatencyMs);
        amp.plug();

        MidiInterfaceClass link (true, true, midi);
        // Started before findDeviceThread(), so the start of the thread is part of the figure. The
        // poll sleeps 0.2 ms between looks, which limits how finely the end is seen.
        const double t0 = nowMs();
        link.findDeviceThread (g_ModelIDs);
        const bool found = pollUntil ([&] { return link.IsConnected(); }, findTimeoutMs, 0.2);
        const double ms = nowMs() - t0;

        const auto where = pairs == 1 ? std::string ("amplifier only")
                                      : "amplifier last of " + std::to_string (pairs) + " pairs";
        // The latency is read back from the amplifier, so the note is right for the default as
        // well as for a latency set here.
        const auto notes = where + ", answers after " + fixed (amp.getReplyLatencyMs(), 0) + " ms";
        add (label, found ? fixed (ms, 1) : "-", "ms",
             found ? notes : notes + ", not found within " + fixed (findTimeoutMs / 1000.0, 0) + " s");
    }

    // One amplifier that answers after `replyLatencyMs` and goes silent on the
    // first message with `silencingCommand`; `afterConnect` runs once it is
    // connected and tells whether the link claimed an answer. Counts the
    // claims over `runs` fresh connections.
    struct EarlyAnswerCount
    {
        // `connected` can be below the number of runs, and `claimed` is at most `connected`, since
        // a run that did not connect is skipped.
        int claimed = 0, connected = 0;
        std::vector<double> ms;   // of afterConnect, per connected run
    };

    template <typename AfterConnect>
    EarlyAnswerCount countEarlyAnswers (int runs, double replyLatencyMs, unsigned char silencingCommand,
                                        AfterConnect afterConnect)
    {
        // Each run builds the system, the amplifier and the link anew, because an amplifier that
        // has gone silent stays so for the rest of its run.
        EarlyAnswerCount count;
        for (int i = 0; i < runs; ++i)
        {
            SimulatedMidiSystem midi (true);
            VirtualAmplifier amp (midi);
            amp.setReplyLatencyMs (replyLatencyMs);
            // The amplifier falls silent on the very message under test, so a claim made after it
            // can rest only on an answer to an earlier request. The count hoped for is therefore
            // 0. The command byte is looked at only once isOwnMessage() has accepted the message.
            amp.setReceiveObserver ([&amp, silencingCommand] (const VirtualAmplifier::Bytes& bytes) {
                if (SysexFrame::isOwnMessage (bytes.data(), bytes.size()) && bytes[SysexFrame::commandPos] == silencingCommand)
                    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
            });
            amp.plug();

            MidiInterfaceClass link (true, true, midi);
            link.findDeviceThread (g_ModelIDs);
            // A run without a connection says nothing about early answers, so it counts neither as
            // claimed nor as connected.
            if (! pollUntil ([&] { return link.IsConnected(); }, findTimeoutMs, 0.2))
                continue;
            ++count.connected;

            const double t0 = nowMs();
            count.claimed += afterConnect (link) ? 1 : 0;
            count.ms.push_back (nowMs() - t0);
        }
        return count;
    }

    // With 3 runs of which 2 connected and none claimed, the row reads "0", "of 3", and the notes
    // say "2 connected". If no run connected the value is "-", so that it is not mistaken for a
    // good 0.
    void addEarlyAnswerRow (const EarlyAnswerCount& count, int runs, const std::string& what)
    {
        auto notes = what + ", loopback + amplifier";
        if (count.connected < runs)
            notes += ", " + std::to_string (count.connected) + " connected";
        if (! count.ms.empty())
            notes += ", median " + fixed (median (count.ms), 0) + " ms to the result";
        add ("Early answer counted after the last byte",
             count.connected > 0 ? std::to_string (count.claimed) : "-", "of " + std::to_string (runs), notes);
    }

    // Three parts: how the search time grows with the number of port pairs, the same for a slow
    // amplifier, and the count of early answers taken for late ones. The full run goes up to 32
    // pairs, the quick one to 4.
    void benchFind (const Options& o)
    {
        std::vector<int> counts { 1, 4, 16, 32 };
        if (o.quick)
            counts = { 1, 4 };

        for (int n : counts)
            addFindRow (n, 0.0, "Find amplifier, " + std::to_string (n) + (n == 1 ? " port pair" : " port pairs"));

        addFindRow (4, 1500.0, "Find slow amplifier, 4 port pairs");

        const int runs = o.quick ? 1 : 3;
        for (double latency : { 800.0, 1500.0 })
        {
            const auto latencyText = "answers after " + fixed (latency, 0) + " ms";

            progress ("early answer, upload, " + latencyText + ", " + std::to_string (runs) + " runs");
            const auto uploads = countEarlyAnswers (runs, latency, SysexFrame::cmdPresetMessage,
                [] (InterfaceBaseClass& link)
                {
                    // The preset is declared before the protocol, which is given a pointer to it,
                    // and so is destroyed after it.
                    PresetClass embedded;
                    BasicSysexProtocolClass protocol (&link, &embedded);
                    protocol.Upload();
                    pollUntil ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished; },
                               10000.0);
                    // The upload's thread has to end before the verdict is read and before
                    // `protocol` and `embedded` leave their scope. The two waits have their own
                    // limits of 10 s each.
                    pollUntil ([&] { return ! protocol.isThreadRunning(); }, 10000.0);
                    return protocol.WasDelivered();
                });
            addEarlyAnswerRow (uploads, runs, "false Done: upload, " + latencyText + ", silent from the preset on");

            progress ("early answer, A/B toggle, " + latencyText + ", " + std::to_string (runs) + " runs");
            const auto toggles = countEarlyAnswers (runs, latency, SysexFrame::cmdAbToggle,
                [] (InterfaceBaseClass& link)
                {
                    // Here the answer is asked for directly on the link after the toggle is sent,
                    // instead of being read from the protocol's toggle state.
                    PresetClass embedded;
                    BasicSysexProtocolClass protocol (&link, &embedded);
                    protocol.Undo();
                    return link.ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs);
                });
            addEarlyAnswerRow (toggles, runs, "false answer: A/B toggle, " + latencyText + ", silent from the toggle on");
        }
    }

    //==========================================================================
    // 3b. What the answer after the last byte costs, with Midi Through listed
    //     as on Linux: from the click (Upload, A / B) to the amplifier's
    //     answer, right after connecting and later; and the find itself.
    void benchConfirm (const Options& o)
    {
        // The soft-thru runs time just the search. The main runs then connect twice each, once to
        // upload immediately and once to upload after 2.5 s and toggle.
        const int runs = o.quick ? 2 : 5;
        std::vector<double> found, foundSoftThru, uploadAtOnce, uploadLater, toggles;

        // An amplifier that echoes all it gets (MIDI soft-thru) is its own
        // pair, not a loop.
        for (int r = 0; r < runs; ++r)
        {
            progress ("soft-thru amplifier, run " + std::to_string (r + 1) + " of " + std::to_string (runs));
            SimulatedMidiSystem midi;
            VirtualAmplifier amp (midi);
            amp.setSoftThru (1.0);
            amp.plug();
            MidiInterfaceClass link (true, true, midi);
            const double t0 = nowMs();
            link.findDeviceThread (g_ModelIDs);
            // A search that fails leaves no sample; it shows as a smaller "median of" count in the
            // row.
            if (pollUntil ([&] { return link.IsConnected(); }, findTimeoutMs, 0.2))
                foundSoftThru.push_back (nowMs() - t0);
        }

        for (int r = 0; r < runs; ++r)
        {
            progress ("answer after the last byte, run " + std::to_string (r + 1) + " of " + std::to_string (runs));
            // Each delay gets a fresh system and a fresh connection, so the later upload is not
            // helped by the earlier one.
            for (const double afterMs : { 0.0, 2500.0 })
            {
                SimulatedMidiSystem midi;   // Midi Through first
                VirtualAmplifier amp (midi);
                amp.plug();
                MidiInterfaceClass link (true, true, midi);
                PresetClass preset;
                BasicSysexProtocolClass protocol (&link, &preset);

                const double t0 = nowMs();
                link.findDeviceThread (g_ModelIDs);
                if (! pollUntil ([&] { return link.IsConnected(); }, findTimeoutMs, 0.2))
                    continue;
                // Both passes search in the same way; counting one of them gives one search sample
                // per run.
                if (afterMs == 0.0)
                    found.push_back (nowMs() - t0);

                sleepMs (afterMs);
                const double t1 = nowMs();
                protocol.Upload();
                // Waits for the finished state and for the end of the thread, so the sample
                // includes the thread's ending, unlike the one in benchUpload. The result is not
                // tested: an upload that hit the limit would enter as about 30000 ms.
                pollUntil ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                        && ! protocol.isThreadRunning(); }, 30000, 0.2);
                (afterMs == 0.0 ? uploadAtOnce : uploadLater).push_back (nowMs() - t1);

                // Toggles follow the later upload only, four per run: 20 tries in a full run and 8
                // in a quick one.
                if (afterMs > 0.0)
                    for (int i = 0; i < 4; ++i)
                    {
                        // Keeps the toggles 1.1 s apart, as the row's label says. The pause lies
                        // before t2 and is not part of the sample.
                        sleepMs (1100.0);
                        const double t2 = nowMs();
                        protocol.Toggle();
                        pollUntil ([&] { return protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting; },
                                   30000, 0.2);
                        // Leaving the waiting state can also mean that no answer came, so only
                        // answered toggles are sampled.
                        if (protocol.GetToggleState() == BasicSysexProtocolClass::toggleAnswered)
                            toggles.push_back (nowMs() - t2);
                    }
            }
        }

        // The largest sample is looked up only when there is one, since an empty vector has no
        // element to refer to.
        const auto row = [&] (const std::string& figure, const std::vector<double>& samples, const std::string& notes) {
            add (figure, samples.empty() ? "-" : fixed (median (samples), 1), "ms",
                 notes + ", median of " + std::to_string (samples.size())
                     + (samples.empty() ? "" : ", max " + fixed (*std::max_element (samples.begin(), samples.end()), 1)));
        };
        // The latencies in these notes are written out, not read from the amplifier as in
        // addFindRow. If its default changes, the text has to change with it.
        row ("Find amplifier, Midi Through listed", found, "answers after 2 ms");
        row ("Find soft-thru amplifier, Midi Through listed", foundSoftThru, "echoes after 1 ms, answers after 2 ms");
        row ("Upload to answer, right after connecting", uploadAtOnce, "Midi Through listed");
        row ("Upload to answer, 2.5 s after connecting", uploadLater, "Midi Through listed");
        row ("A / B to answer, 1.1 s after the last", toggles, "answered ones; 4 per run");
    }

    //==========================================================================
    // 3c. Another device plugged in while connected, during the wait for the
    //     amplifier's answer after a toggle: expected, no search at all and
    //     the answer counted.
    void benchOtherDevicePlugged (const Options& o)
    {
        const int runs = o.quick ? 2 : 5;
        int searches = 0, answered = 0, connected = 0;
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r)
        {
            progress ("another device plugged while connected, run " + std::to_string (r + 1) + " of " + std::to_string (runs));
            SimulatedMidiSystem midi;
            VirtualAmplifier amp (midi);
            // A long latency opens the window this test needs: the other device appears 50 ms
            // after the toggle, well before the answer due at 200 ms.
            amp.setReplyLatencyMs (200.0);
            amp.plug();
            MidiInterfaceClass link (true, true, midi);
            PresetClass preset;
            BasicSysexProtocolClass protocol (&link, &preset);
            link.findDeviceThread (g_ModelIDs);
            if (! pollUntil ([&] { return link.IsConnected(); }, findTimeoutMs, 0.2))
                continue;
            ++connected;
            // Kept to tell later whether this is still the same connection.
            const int serial = link.getConnectionSerial();

            const double t0 = nowMs();
            protocol.Toggle();
            sleepMs (50.0);   // the request is out; its answer comes after 200 ms
            const int out = midi.addOutputPort ("Keyboard", nullptr);
            const int in = midi.addInputPort ("Keyboard", midi.getClient (out));
            pollUntil ([&] { return protocol.GetToggleState() != BasicSysexProtocolClass::toggleWaiting; }, 30000, 0.2);
            answered += protocol.GetToggleState() == BasicSysexProtocolClass::toggleAnswered ? 1 : 0;
            // Counted from the toggle, so the 50 ms pause and the plugging lie inside it without
            // adding to it: an answer after 200 ms still gives about 200. Unanswered toggles are
            // included.
            ms.push_back (nowMs() - t0);
            midi.removePort (in);
            midi.removePort (out);
            sleepMs (100.0);   // the lists read again without it
            // A search that has already ended in a new connection shows in the serial, one still
            // going on shows as not connected. Either counts the run once, and the look comes
            // after the unplugging so that both changes are covered.
            searches += link.getConnectionSerial() != serial || ! link.IsConnected() ? 1 : 0;
        }
        add ("New searches, another device plugged while connected", connected > 0 ? std::to_string (searches) : "-",
             "of " + std::to_string (connected),
             "plugged during the answer wait after A / B, then unplugged; answers counted "
                 + std::to_string (answered) + " of " + std::to_string (connected)
                 + (ms.empty() ? "" : ", median " + fixed (median (ms), 0) + " ms A / B to answer (answers after 200 ms)"));
    }

    //==========================================================================
    // 4. Deleting the link while it probes one output against 30 inputs.
    void benchQuit (const Options& o)
    {
        // Nothing here answers, so the link goes on probing and each repeat can delete it in the
        // middle of that work. The simulated system is shared by the repeats, the link is new each
        // time.
        const int repeats = o.quick ? 3 : 9;
        progress ("quit during a probe, " + std::to_string (repeats) + " times");

        SimulatedMidiSystem midi (false);
        midi.addOutputPort ("Synth Out", nullptr);
        for (int i = 1; i <= 30; ++i)
            midi.addInputPort ("Synth In " + juce::String (i));

        std::vector<double> samples;
        for (int i = 0; i < repeats; ++i)
        {
            auto link = std::make_unique<MidiInterfaceClass> (true, true, midi);
            link->findDeviceThread (g_ModelIDs);
            // An open input shows that the probing has begun; without this wait the deletion might
            // just meet a thread that is starting up.
            pollUntil ([&] { return midi.getNumOpenInputs() > 0; }, 10000);
            // The delay grows by 37 ms each time: 150, 187, 224 and so on up to 446 ms in the
            // ninth repeat.
            sleepMs (150.0 + 37.0 * i);   // at different points of a probe

            const double t0 = nowMs();
            // The destructor runs here, on this thread; the time it holds up the caller is the
            // figure.
            link.reset();
            samples.push_back (nowMs() - t0);
        }

        // There are at least 3 samples, so the largest one exists.
        add ("Quit during probe, median", fixed (median (samples), 2), "ms",
             "30 inputs, " + std::to_string (samples.size()) + " runs, max "
             + fixed (*std::max_element (samples.begin(), samples.end()), 2) + " ms");
    }

    //==========================================================================
    // 5. Packing and unpacking beside memcpy of the same bytes.
    void benchPacking (const Options& o)
    {
        constexpr int chunk = 4096;
        constexpr int packedChunk = Drv8x7PackedSize (chunk);
        // 64 MiB is 67108864 bytes, or 16384 chunks of 4096; the quick run has 8 MiB and 2048
        // chunks. Both divide evenly, so no shorter last chunk has to be handled.
        const size_t total = (o.quick ? 8u : 64u) << 20;
        const size_t chunks = total / chunk;
        progress ("packing " + std::to_string (total >> 20) + " MiB");

        // All buffers are allocated and filled before the timing starts, so the passes do not pay
        // for the first touch of their memory.
        std::vector<unsigned char> source (total), copy (total), packed (chunks * packedChunk), unpacked (total);
        // The fixed seed gives the same bytes in each run, so that runs can be compared.
        std::mt19937 random (1758);
        for (auto& b : source)
            b = static_cast<unsigned char> (random());

        // Runs a pass three times and takes the middle time. Rates are in units of 10^6 bytes
        // although the size is given in MiB: 64 MiB in 0.01 s is about 6711 MB/s. The size is that
        // of the unpacked data in all three figures, which makes them comparable.
        auto rate = [&] (auto&& pass)
        {
            std::vector<double> seconds;
            for (int r = 0; r < 3; ++r)
            {
                const double t0 = nowMs();
                pass();
                seconds.push_back ((nowMs() - t0) / 1000.0);
            }
            return static_cast<double> (total) / 1e6 / median (seconds);
        };

        const double copyRate = rate ([&] {
            for (size_t i = 0; i < chunks; ++i)
                std::memcpy (copy.data() + i * chunk, source.data() + i * chunk, chunk);
            // Tells the compiler that the buffer may be read here, so it cannot drop a pass whose
            // result the next pass overwrites. It emits no instruction of its own.
            asm volatile ("" : : "r" (copy.data()) : "memory");
        });
        const double packRate = rate ([&] {
            for (size_t i = 0; i < chunks; ++i)
                Drv8x7Pack (packed.data() + i * packedChunk, source.data() + i * chunk, chunk);
            asm volatile ("" : : "r" (packed.data()) : "memory");
        });
        // Reads what the packing passes left in `packed`, so it has to come after them.
        const double unpackRate = rate ([&] {
            for (size_t i = 0; i < chunks; ++i)
                Drv8x7Unpack (unpacked.data() + i * chunk, packed.data() + i * packedChunk, packedChunk);
            asm volatile ("" : : "r" (unpacked.data()) : "memory");
        });

        // Compared after the timing, and over the whole size. A difference is reported in the
        // notes of all three rows and does not change the exit code.
        const bool same = unpacked == source && copy == source;
        const auto notes = std::to_string (total >> 20) + " MiB in 4 KiB chunks, median of 3"
                         + std::string (same ? "" : ", ROUND TRIP DIFFERS");
        add ("memcpy", fixed (copyRate, 0), "MB/s", notes);
        add ("Drv8x7Pack", fixed (packRate, 0), "MB/s", notes + ", of unpacked bytes");
        add ("Drv8x7Unpack", fixed (unpackRate, 0), "MB/s", notes + ", of unpacked bytes");
    }

    //==========================================================================
    // 6. From Upload() to state 3, on the simulated system.
    void benchUpload (const Options& o)
    {
        // One connection serves all measures of this group, so the search is not part of any of
        // them. If it fails, a single "-" row stands for the group.
        const int repeats = o.quick ? 2 : 5;
        progress ("uploads, " + std::to_string (repeats) + " of each");

        SimulatedMidiSystem midi;
        VirtualAmplifier amp (midi);
        amp.plug();
        MidiInterfaceClass link (true, true, midi);
        link.findDeviceThread (g_ModelIDs);
        if (! pollUntil ([&] { return link.IsConnected(); }, 10000))
        {
            add ("Upload", "-", "ms", "did not connect within 10 s");
            return;
        }

        // Uses one protocol object for all repeats of a preset. An upload that does not finish
        // ends the repeats, and the row is made from the ones before it.
        auto timeUploads = [&] (const PresetBaseClass& preset, const std::string& label, const std::string& what)
        {
            BasicSysexProtocolClass protocol (&link, &preset);
            std::vector<double> samples;
            size_t bytes = 0;

            for (int i = 0; i < repeats; ++i)
            {
                // Empties the amplifier's record so that the byte count below covers one upload,
                // not the sum of all.
                amp.clearReceived();
                const double t0 = nowMs();
                protocol.Upload();
                if (! pollUntil ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished; },
                                 10000, 0.05))
                    break;
                // Taken at the finished state, before the wait for the thread's end. That wait is
                // still needed: the next Upload() must not meet a thread that is running.
                samples.push_back (nowMs() - t0);
                pollUntil ([&] { return ! protocol.isThreadRunning(); }, 10000);

                // Set back to 0 each time, so the row reports the last upload. It adds up all
                // messages the amplifier received, not just the preset's.
                bytes = 0;
                for (const auto& r : amp.getReceived())
                    bytes += r.bytes.size();
            }

            add (label, samples.empty() ? "-" : fixed (median (samples), 2), "ms",
                 what + ", median of " + std::to_string (samples.size()) + ", amplifier got "
                 + std::to_string (bytes) + " bytes");
        };

        // What every upload and toggle now ends with: one request on the pair
        // and the amplifier's reply.
        std::vector<double> answers;
        // Calls ConfirmWithAmplifier() alone, 20 times or 8 in a quick run, to show how much of an
        // upload's time is the answer. Calls without an answer are timed too, and the note tells
        // how many were answered.
        int answered = 0;
        for (int i = 0; i < repeats * 4; ++i)
        {
            const double t0 = nowMs();
            answered += link.ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs) ? 1 : 0;
            answers.push_back (nowMs() - t0);
        }
        add ("Answer after the last byte", fixed (median (answers), 2), "ms",
             "request and reply on the pair, median of " + std::to_string (answers.size()) + " ("
                 + std::to_string (answered) + " answered); the amplifier replies "
                 + fixed (amp.getReplyLatencyMs(), 1) + " ms after a request");

        PresetClass embedded;
        timeUploads (embedded, "Upload, embedded preset",
                     std::to_string (embedded.getSize()) + "-byte message, thread start and the answer included");

        // Random content with a fixed seed, so each run sends the same 1 KiB preset.
        std::vector<unsigned char> data (1024);
        std::mt19937 random (7);
        for (auto& b : data)
            b = static_cast<unsigned char> (random());
        TestPreset large (TestPreset::messageFor (data));
        // A whole-number division, used for the text of the note and not for the upload.
        const int frames = 1024 / BasicSysexProtocolClass::presetDataPerFrame;
        timeUploads (large, "Upload, 1 KiB preset (frames)",
                     std::to_string (frames) + " frames, " + std::to_string (BasicSysexProtocolClass::pauseAfterFrameMs)
                     + " ms apart");
    }

    //==========================================================================
    void printTable()
    {
        // The starting widths are the lengths of the headings "figure", "value" and "unit", so a
        // column is never narrower than its heading. The notes come last and need no width.
        size_t w[3] = { 6, 5, 4 };
        for (const auto& r : rows)
        {
            w[0] = std::max (w[0], r.figure.size());
            w[1] = std::max (w[1], r.value.size());
            w[2] = std::max (w[2], r.unit.size());
        }

        const auto line = [&] (const std::string& a, const std::string& b, const std::string& c, const std::string& d)
        {
            // The * in the format takes an int from the arguments, hence the casts from size_t.
            // Values are set to the right so that their digits line up, the other columns to the
            // left.
            std::printf ("%-*s  %*s  %-*s  %s\n", static_cast<int> (w[0]), a.c_str(), static_cast<int> (w[1]), b.c_str(),
                         static_cast<int> (w[2]), c.c_str(), d.c_str());
        };

        line ("figure", "value", "unit", "notes");
        line (std::string (w[0], '-'), std::string (w[1], '-'), std::string (w[2], '-'), "-----");
        for (const auto& r : rows)
            line (r.figure, r.value, r.unit, r.notes);
    }

    // Goes to stderr like the progress lines, so a redirected table does not get mixed with it.
    void usage()
    {
        std::fprintf (stderr, "usage: voxmark_bench [--seconds N] [--quick] [--only GROUPS]\n"
                              "  --seconds N    length of each CPU measure (default 10)\n"
                              "  --quick        fewer repeats and sizes, for a smoke run\n"
                              "  --only GROUPS  comma-separated: cpu,reply,find,confirm,quit,packing,upload\n");
    }
}

// Reads all options before anything is measured, so a mistake on the command line costs no
// waiting. Returns 2 for a bad command line and 0 otherwise, whatever the figures say.
int main (int argc, char** argv)
{
    Options o;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails this test and ends in the usage text,
        // so argv is not read past its end.
        if (arg == "--seconds" && i + 1 < argc)
        {
            // atof() gives 0 for text that is not a number, so the test below rejects that
            // together with zero and negative lengths.
            o.seconds = std::atof (argv[++i]);
            if (o.seconds <= 0.0)
            {
                usage();
                return 2;
            }
        }
        else if (arg == "--quick")
        {
            o.quick = true;
        }
        else if (arg == "--only" && i + 1 < argc)
        {
            o.only = argv[++i];
        }
        else
        {
            usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    // The groups run in this fixed order, whatever order --only lists them in. A name that matches
    // no group selects nothing and is not reported.
    if (o.wants ("cpu"))     benchCpu (o);
    if (o.wants ("reply"))   benchReplyToConnected (o);
    if (o.wants ("find"))    benchFind (o);
    if (o.wants ("confirm")) benchConfirm (o);
    // Belongs to the same group as the line above, so "confirm" runs both.
    if (o.wants ("confirm")) benchOtherDevicePlugged (o);
    if (o.wants ("quit"))    benchQuit (o);
    if (o.wants ("packing")) benchPacking (o);
    if (o.wants ("upload"))  benchUpload (o);

    // The table is printed once, after the last group; a run that is broken off leaves just the
    // progress lines.
    printTable();
    return 0;
}
