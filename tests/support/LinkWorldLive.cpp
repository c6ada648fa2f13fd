// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/LinkWorldLive.h"

#include "app/LinkedAmplifier.h"
#include "app/UpdateSequence.h"
#include "link/LinkTiming.h"
#include "link/MidiInterfaceClass.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"
#include "tests/support/TestPreset.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace LinkWorld
{
namespace
{
    // Given to the UpdateSequence as its lower limit and used again by presetWithoutItsCheck, so
    // the program and its judge share one bound: software 1949 must get no preset, 1950 may.
    constexpr int minSoftware = 1950;

    // The time is left unset here, since Journal::add stamps it at the moment the entry takes its
    // place in the order.
    Entry entry (Entry::Kind kind)
    {
        Entry e;
        e.kind = kind;
        return e;
    }

    // Either command counts as preset data, so the judges find the first and last byte of an
    // upload whichever of the two it is sent with.
    bool isPresetCommand (unsigned char c) { return c == SysexFrame::cmdPresetMessage || c == SysexFrame::cmdUploadFrame; }

    // These names are also the way back from a trace line to a device, in deviceOfName, so two
    // devices must not share one. Amplifier numbers start at 0 and must stay below otherDevice,
    // which is tested first: device 1 is "RX370 USB MIDI B", otherDevice + 1 is "Keyboard 2".
    std::string deviceName (int device)
    {
        if (device == throughDevice)
            return "Midi Through Port-0";
        if (device >= otherDevice)
            return "Keyboard " + std::to_string (device - otherDevice + 1);
        if (device >= 0)
            return std::string ("RX370 USB MIDI ") + static_cast<char> ('A' + device);
        return "?";
    }

    // The inverse of deviceName, by comparing whole names with those this world can have. A name
    // that fits none gives -1, which is no amplifier's index, so a pair with such a port counts as
    // not the amplifier's own.
    int deviceOfName (const std::string& name, const LiveWorld& w)
    {
        if (name == deviceName (throughDevice))
            return throughDevice;
        for (int a = 0; a < static_cast<int> (w.amplifiers.size()); ++a)
            if (name == deviceName (a))
                return a;
        for (int o = 0; o < static_cast<int> (w.others.size()); ++o)
            if (name == deviceName (otherDevice + o))
                return otherDevice + o;
        return -1;
    }

    // The i-th quoted text of a trace line.
    std::string quoted (const std::string& line, int i)
    {
        size_t from = 0;
        for (int n = 0; n <= i; ++n)
        {
            const auto open = line.find ('"', from);
            // Fewer than i + 1 complete quoted texts give an empty string, which deviceOfName
            // turns into -1.
            if (open == std::string::npos)
                return {};
            const auto close = line.find ('"', open + 1);
            if (close == std::string::npos)
                return {};
            if (n == i)
                return line.substr (open + 1, close - open - 1);
            // Starts behind the closing quote, so that the next search meets an opening one. In a
            // "b" c "d" with i = 1, the pass n = 0 steps over b and the pass n = 1 returns d.
            from = close + 1;
        }
        return {};
    }

    std::string describe (const Entry& e)
    {
        std::ostringstream s;
        s << e.atMs << " ";
        switch (e.kind)
        {
            case Entry::plugged:      s << deviceName (e.device) << " plugged"; break;
            case Entry::unplugging:   s << deviceName (e.device) << " unplugged"; break;
            case Entry::received:
                // The casts print numbers where an unsigned char would print as a character. Hex
                // stays set on a stream, hence the switch back to decimal before anything else is
                // written.
                s << deviceName (e.device) << " received command 0x" << std::hex << int (e.command) << " model 0x"
                  << int (e.model) << std::dec;
                break;
            case Entry::reply:        s << "link read a reply: software " << e.number; break;
            case Entry::pairChosen:
                s << "connection " << e.serial << ": output of " << deviceName (e.device) << ", input of "
                  << deviceName (e.inputDevice);
                break;
            case Entry::disconnected: s << "disconnected: " << e.text; break;
            case Entry::check:        s << "check " << (e.ok ? "read " : "failed ") << e.number << " on " << e.serial; break;
            case Entry::uploadStart:  s << "upload to start on " << e.serial; break;
            case Entry::toggleStart:  s << "A / B to start on " << e.serial; break;
            case Entry::startResult:  s << (e.ok ? "started" : "not started"); break;
            case Entry::tick:         s << "tick event " << e.number; break;
            case Entry::click:
                s << "click " << (e.command != 0 ? "Upload" : "A / B") << (e.ok ? "" : ", not offered");
                break;
            case Entry::busy:         s << "message thread busy " << e.number << " ms"; break;
        }
        return s.str();
    }

    // What happened, in one order across the world's thread, the message thread and the threads
    // that call the trace. The judges reason about the positions of entries, so what must be seen
    // as earlier has to be added earlier.
    class Journal
    {
    public:
        explicit Journal (double startMs) : start (startMs) {}

        void add (Entry e)
        {
            std::lock_guard<std::mutex> lock (mutex);
            // Stamped inside the lock, so that the order of the times agrees with the order of the
            // entries. Taken outside, two threads could swap between reading the clock and
            // appending.
            e.atMs = SimulatedMidiSystem::nowMs() - start;
            entries.push_back (std::move (e));
        }

        void trace (const std::string& line)
        {
            std::lock_guard<std::mutex> lock (mutex);
            // The limit is in characters and is tested before appending, so the last line may run
            // past it. It bounds the readable trace alone: entries, which the judges work on, are
            // not cut.
            if (traced.size() < 200000)
                traced += std::to_string (SimulatedMidiSystem::nowMs() - start) + " link: " + line + "\n";
        }

        std::vector<Entry> snapshot() const
        {
            // Copied under the lock, since another thread may be appending and a growing vector
            // moves its elements.
            std::lock_guard<std::mutex> lock (mutex);
            return entries;
        }

        std::string log() const
        {
            // The watchdog calls this while the other threads may still be running, so the lock is
            // needed for reading too. Nothing called below may come back to the journal, as this
            // mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> lock (mutex);
            std::string s = traced + "journal:\n";
            for (const auto& e : entries)
                s += describe (e) + "\n";
            return s;
        }

    private:
        const double start;
        mutable std::mutex mutex;
        std::vector<Entry> entries;
        std::string traced;
    };

    // The sequence's amplifier, journalled: what it read and started, on
    // which connection. Message thread only, as the sequence.
    class RecordingAmplifier final : public UpdateSequence::Amplifier
    {
    public:
        RecordingAmplifier (UpdateSequence::Amplifier& a, Journal& j) : inner (a), journal (j) {}

        bool isConnected() const override        { return inner.isConnected(); }
        int getConnectionSerial() const override { return inner.getConnectionSerial(); }

        bool readSoftwareNumber (int& number, int& serial) const override
        {
            // A failed read is journalled as number -1 on serial 0, so the values left in the two
            // references are not taken for a result. checkedSerial keeps the last successful
            // check, which LiveRun::atRest compares with the link's present connection.
            const bool ok = inner.readSoftwareNumber (number, serial);
            auto e = entry (Entry::check);
            e.ok = ok;
            e.number = ok ? number : -1;
            e.serial = ok ? serial : 0;
            journal.add (e);
            if (ok)
                checkedSerial = serial;
            return ok;
        }

        bool startUpload (int serial) override     { return started (Entry::uploadStart, serial, [&] { return inner.startUpload (serial); }); }
        double getUploadProgress() const override  { return inner.getUploadProgress(); }
        bool hasUploadEnded() const override       { return inner.hasUploadEnded(); }
        bool wasUploadDelivered() const override   { return inner.wasUploadDelivered(); }
        bool startToggle (int serial) override     { return started (Entry::toggleStart, serial, [&] { return inner.startToggle (serial); }); }
        bool hasToggleEnded() const override       { return inner.hasToggleEnded(); }
        bool wasToggleAnswered() const override    { return inner.wasToggleAnswered(); }

        int lastCheckedSerial() const { return checkedSerial; }

    private:
        // Journalled before the start: the protocol's thread may send its
        // first bytes before the call returns. Its result follows.
        template <typename Start>
        bool started (Entry::Kind kind, int serial, Start start)
        {
            // The journal may thus read uploadStart, received, startResult. The judges search back
            // to the start entry and not to the result, so bytes that leave during the call are
            // still counted to this start.
            auto e = entry (kind);
            e.serial = serial;
            journal.add (e);
            auto result = entry (Entry::startResult);
            result.ok = start();
            journal.add (result);
            return result.ok;
        }

        UpdateSequence::Amplifier& inner;
        Journal& journal;
        mutable int checkedSerial = 0;
    };

    struct Switch
    {
        double atMs;
        int device;
        bool plug;
    };

    // One run of the real program against a simulated MIDI system in real time. The thread that
    // calls go() plugs and unplugs, a second one ticks the sequence and clicks, a third watches
    // for a hang, and the link has threads of its own; they meet in the journal. go() takes the
    // members apart at its end, so an object serves for one run.
    class LiveRun
    {
    public:
        explicit LiveRun (const LiveWorld& w)
            : world (w),
              start (SimulatedMidiSystem::nowMs()),
              journal (start),
              system (std::make_unique<SimulatedMidiSystem> (w.through)),
              preset (TestPreset::messageOfSize (w.framedPreset ? 1000 : 200))
        {
            // The journal holds what the judges need, so the system and, below, the amplifiers
            // keep no records of their own.
            system->setRecordEvents (false);
            for (size_t a = 0; a < world.amplifiers.size(); ++a)
            {
                const auto& spec = world.amplifiers[a];
                auto amp = std::make_unique<VirtualAmplifier> (*system, spec.model, spec.software,
                                                               deviceName (static_cast<int> (a)));
                amp->setReplyLatencyMs (spec.latencyMs);
                amp->setBusy (spec.busy);
                amp->setRecordReceived (false);
                amp->setReceiveObserver ([this, a] (const VirtualAmplifier::Bytes& bytes) {
                    // Other traffic is dropped before the command and model bytes are read by
                    // position, which a message of another form need not have.
                    if (! SysexFrame::isOwnMessage (bytes.data(), bytes.size()))
                        return;
                    auto e = entry (Entry::received);
                    e.device = static_cast<int> (a);
                    e.command = bytes[SysexFrame::commandPos];
                    e.model = bytes[SysexFrame::modelPos];
                    journal.add (e);
                });
                amplifiers.push_back (std::move (amp));
            }
            // Both keys start at 0, which stands for no port, so unplugOther may be called for a
            // device that was never plugged.
            otherKeys.resize (world.others.size());

            {
                // One message thread makes the links: worlds side by side
                // take turns (a link draws from JUCE's shared random).
                static std::mutex messageThread;
                std::lock_guard<std::mutex> lock (messageThread);
                link = std::make_unique<MidiInterfaceClass> (true, true, *system);
            }
            // Set before go() starts the search, so that the first pair chosen is journalled as
            // well. The link is handed on because the trace text is completed with the connection
            // serial asked from it.
            link->setTrace ([this, l = link.get()] (const juce::String& line) { traced (line.toStdString(), *l); });
            protocol = std::make_unique<BasicSysexProtocolClass> (link.get(), &preset);
            linked = std::make_unique<LinkedAmplifier> (*link, *protocol);
            recording = std::make_unique<RecordingAmplifier> (*linked, journal);
            sequence = std::make_unique<UpdateSequence> (*recording, minSoftware);
        }

        LiveOutcome go()
        {
            std::vector<Switch> switches;
            for (size_t a = 0; a < world.amplifiers.size(); ++a)
                addSwitches (switches, world.amplifiers[a].switchesMs, static_cast<int> (a));
            for (size_t o = 0; o < world.others.size(); ++o)
                addSwitches (switches, world.others[o].switchesMs, otherDevice + static_cast<int> (o));
            // Stable, so that switches at the same moment keep the order they were added in. A
            // device plugged and unplugged at one time would otherwise be unplugged first and then
            // stay.
            std::stable_sort (switches.begin(), switches.end(),
                              [] (const Switch& x, const Switch& y) { return x.atMs < y.atMs; });

            double lastMs = 0.0;
            for (const auto& s : switches)
                lastMs = std::max (lastMs, s.atMs);
            // A busy spell counts to its end: one at 5000 ms lasting 800 ms makes the world last
            // until 5800 ms at least, and the watchdog's limit is counted from there.
            for (const auto& h : world.happenings)
                lastMs = std::max (lastMs, h.atMs + h.busyMs);

            // A hang in a join or a destructor is not waited out by the
            // test's own timeout in silence: the journal says where it was.
            std::promise<void> ended;
            std::thread watchdog ([this, f = ended.get_future(), limit = lastMs + restLimitMs + 30000.0] {
                // The promise set at the end of go() ends this wait early. On a timeout the
                // process is aborted, since a thread that hangs in a join cannot be ended from
                // here and the test would stay stuck with it.
                if (f.wait_for (std::chrono::milliseconds (static_cast<long> (limit))) == std::future_status::timeout)
                {
                    std::fprintf (stderr, "the studio hung:\n%s%s\n", describe (world).c_str(), journal.log().c_str());
                    std::abort();
                }
            });

            LiveOutcome outcome;
            link->findDeviceThread (g_ModelIDs);
            std::thread messages ([this, &outcome] { messageThread (outcome); });

            // The calling thread plays the world, one switch after the other. worldStill is set
            // after the last flip, so the message thread cannot take a quiet moment between two
            // switches for the end.
            for (const auto& s : switches)
            {
                sleepUntil (s.atMs);
                flip (s);
            }
            worldStill.store (true);
            // The message thread ends by itself, at rest or when restLimitMs has passed. After the
            // join nothing else ticks or clicks, so the sequence can be taken down, and outcome
            // can be read here without a lock.
            messages.join();

            // As the front ends shut down: the protocol's thread ends before
            // the link closes the ports it sends on.
            sequence.reset();
            recording.reset();
            linked.reset();
            protocol.reset();
            link.reset();
            // Counted while the system still exists but the link is gone: a port still open now is
            // one that the link did not close, and notShutDown reports it.
            outcome.openInputs = system->getNumOpenInputs();
            outcome.openOutputs = system->getNumOpenOutputs();
            // The observers capture this object and write to its journal, so they are taken off
            // before the first amplifier is destroyed.
            for (auto& a : amplifiers)
                a->setReceiveObserver ({});
            amplifiers.clear();
            for (size_t o = 0; o < otherKeys.size(); ++o)
                unplugOther (o);
            // Goes after the amplifiers, which were built on it, and after the other devices'
            // ports, which are removed through it.
            system.reset();

            // Set only once the system is gone, so that a hang in the teardown above is caught
            // too. Without it the join would wait out the limit and the watchdog would abort a run
            // that had ended well.
            ended.set_value();
            watchdog.join();

            // Taken after the shutdown, so what the link traced while closing is included.
            outcome.journal = journal.snapshot();
            outcome.log = journal.log();
            return outcome;
        }

    private:
        // The times alternate, beginning with a plug: { 0, 3000, 5000 } plugs at 0, unplugs at
        // 3000 and plugs again at 5000 ms. An odd number of times leaves the device plugged, an
        // empty list leaves it out of the whole run.
        static void addSwitches (std::vector<Switch>& to, const std::vector<double>& at, int device)
        {
            for (size_t i = 0; i < at.size(); ++i)
                to.push_back ({ at[i], device, i % 2 == 0 });
        }

        // Takes a time counted from the start of the run, as the world's times are. One already
        // past returns at once, so late switches follow each other without a pause. Microseconds
        // keep the fraction: 0.4 ms is slept as 400.
        void sleepUntil (double ms) const
        {
            const double wait = start + ms - SimulatedMidiSystem::nowMs();
            if (wait > 0.0)
                std::this_thread::sleep_for (std::chrono::microseconds (static_cast<long> (wait * 1000.0)));
        }

        // An unplug is journalled before the ports go, a plug after they are there. A disconnect
        // caused by the unplug therefore comes behind its entry, and connectionEndedByOthers does
        // not count a device as plugged while its ports are missing.
        void flip (const Switch& s)
        {
            auto e = entry (s.plug ? Entry::plugged : Entry::unplugging);
            e.device = s.device;
            if (! s.plug)
                journal.add (e);
            if (s.device >= otherDevice)
            {
                const auto o = static_cast<size_t> (s.device - otherDevice);
                if (s.plug)
                {
                    const auto name = deviceName (s.device);
                    // Without an output the key stays 0 and the input gets no client to join. With
                    // one, the input is put under the output's client, so that the two are listed
                    // as one device.
                    const int out = world.others[o].hasOutput ? system->addOutputPort (name, nullptr) : 0;
                    const int in = system->addInputPort (name, out != 0 ? system->getClient (out) : -1);
                    otherKeys[o] = { out, in };
                }
                else
                    unplugOther (o);
            }
            else if (s.plug)
                amplifiers[static_cast<size_t> (s.device)]->plug();
            else
                amplifiers[static_cast<size_t> (s.device)]->unplug();
            if (s.plug)
                journal.add (e);
        }

        void unplugOther (size_t o)
        {
            // Bound by reference, so the zeros written at the end reach otherKeys. A second call,
            // as go() makes for devices already unplugged, then removes nothing.
            auto& [out, in] = otherKeys[o];
            if (out != 0)
                system->removePort (out);
            if (in != 0)
                system->removePort (in);
            out = in = 0;
        }

        // On the link's threads and the delivery thread.
        void traced (const std::string& line, const MidiInterfaceClass& l)
        {
            journal.trace (line);
            // The link's trace wording serves as an interface here: rfind with position 0 tests
            // for a prefix. If these phrases change in the link, the entries are no longer made
            // and the judges lose what they look for.
            if (line.rfind ("pair chosen:", 0) == 0)
            {
                auto e = entry (Entry::pairChosen);
                e.serial = l.getConnectionSerial();
                // The first quoted name in the line is the output, the second the input. The
                // judges compare both, since a pair can join the ports of two devices.
                e.device = deviceOfName (quoted (line, 0), world);
                e.inputDevice = deviceOfName (quoted (line, 1), world);
                journal.add (e);
            }
            else if (line.rfind ("disconnected:", 0) == 0)
            {
                auto e = entry (Entry::disconnected);
                // Skips "disconnected: ", 14 characters with the space, and keeps the reason.
                e.text = line.substr (14);
                journal.add (e);
            }
            else if (const auto at = line.find ("software number "); line.rfind ("received ", 0) == 0 && at != std::string::npos)
            {
                auto e = entry (Entry::reply);
                // Skips "software number ", 16 characters, and atoi stops at the first character
                // after the digits: a line with "software number 2010" gives 2010.
                e.number = std::atoi (line.c_str() + at + 16);
                journal.add (e);
            }
        }

        bool anyAmplifierPlugged() const
        {
            return std::any_of (amplifiers.begin(), amplifiers.end(), [] (const auto& a) { return a->isPlugged(); });
        }

        // Nothing left to do: ready or done on the link's connection, too old
        // for good, or waiting with no amplifier there.
        bool atRest() const
        {
            // Tested first because this state is final whether or not an amplifier is still
            // plugged.
            if (sequence->getState() == UpdateSequence::softwareTooOld)
                return true;
            // Being connected is not enough: the check must have been read on this very
            // connection. If serial 2 was checked and the link has since reconnected as 3, the run
            // goes on until 3 is checked too.
            if (anyAmplifierPlugged())
                return sequence->isAtRest() && link->IsConnected()
                    && link->getConnectionSerial() == recording->lastCheckedSerial();
            return sequence->getState() == UpdateSequence::waitingForDevice && ! link->IsConnected();
        }

        // The model's message thread: the ticks, the clicks, and now and then
        // something else that keeps it busy, as a repaint or a dialog does.
        void messageThread (LiveOutcome& outcome)
        {
            // A copy, since the world is const and its happenings may be listed in any order.
            auto happenings = world.happenings;
            std::stable_sort (happenings.begin(), happenings.end(),
                              [] (const Happening& x, const Happening& y) { return x.atMs < y.atMs; });
            size_t next = 0;
            double nextTick = 0.0;
            double stillAt = -1.0;
            constexpr double tickMs = LinkTiming::tickIntervalMs;
            for (;;)
            {
                double now = SimulatedMidiSystem::nowMs() - start;
                // Handles whatever is due before the tick. As now is read again after each one,
                // clicks that fell into a busy spell follow it directly: with busy at 1000 for 500
                // ms, a click at 1200 is handled at about 1500, as a blocked window would.
                while (next < happenings.size() && happenings[next].atMs <= now)
                {
                    const auto& h = happenings[next++];
                    if (h.kind == Happening::busy)
                    {
                        auto e = entry (Entry::busy);
                        e.number = static_cast<int> (h.busyMs);
                        journal.add (e);
                        std::this_thread::sleep_for (std::chrono::microseconds (static_cast<long> (h.busyMs * 1000.0)));
                    }
                    else
                    {
                        // As the window: a click counts only on a button
                        // offered, and brings the next tick forward.
                        const bool upload = h.kind == Happening::upload;
                        auto e = entry (Entry::click);
                        e.command = upload ? 1 : 0;
                        e.ok = upload ? sequence->canUpload() : sequence->canToggle();
                        journal.add (e);
                        if (e.ok)
                        {
                            if (upload)
                                sequence->requestUpload();
                            else
                                sequence->requestToggle();
                            // Makes the tick below due in this same pass, so the request is taken
                            // up without waiting for the interval to end.
                            nextTick = now;
                        }
                    }
                    now = SimulatedMidiSystem::nowMs() - start;
                }

                // With an interval of 50 ms, say, a tick due at 200 and run at 210 puts the next
                // at 250, so small delays do not add up. Run at 320, it is more than an interval
                // late and the next comes at 370.
                if (now >= nextTick)
                {
                    if (const auto event = sequence->tick(); event != UpdateSequence::Event::none)
                    {
                        auto e = entry (Entry::tick);
                        e.number = static_cast<int> (event);
                        journal.add (e);
                    }
                    // A late tick is followed by the next one a whole interval
                    // later, as a timer does: no burst to catch up.
                    nextTick = now - nextTick > tickMs ? now + tickMs : nextTick + tickMs;
                }

                // Rest is judged only when the world has made its last switch and the last
                // happening is over. Before that the sequence may well be idle and still have work
                // to come.
                if (worldStill.load() && next == happenings.size())
                {
                    // Fixed on the first pass that finds everything still, so the time allowed to
                    // come to rest is counted from what really happened last and not from the
                    // planned time.
                    if (stillAt < 0.0)
                        stillAt = now;
                    if (atRest())
                    {
                        outcome.cameToRest = true;
                        break;
                    }
                    // Gives up with cameToRest left as it was, and notShutDown then names the
                    // final state.
                    if (now - stillAt > restLimitMs)
                        break;
                }

                // Sleeps to the next tick or happening, whichever is sooner. worldStill does not
                // wake this thread; it is noticed on the next pass, at the latest about one tick
                // later.
                double wake = nextTick;
                if (next < happenings.size())
                    wake = std::min (wake, happenings[next].atMs);
                sleepUntil (wake);
            }
            outcome.finalState = static_cast<int> (sequence->getState());
        }

        // A reference, so the world must outlive the run. runLive sees to that by finishing go()
        // before it returns.
        const LiveWorld& world;
        // Must stay above journal, which is constructed from it: members are initialised in the
        // order of their declaration. Sharing one start puts journal times and the world's times
        // on the same scale.
        const double start;
        Journal journal;
        std::unique_ptr<SimulatedMidiSystem> system;
        std::vector<std::unique_ptr<VirtualAmplifier>> amplifiers;
        std::vector<std::pair<int, int>> otherKeys;   // output and input keys while plugged (world thread)
        TestPreset preset;
        // From here down each member is built on one or more of those above it. Keep the order: an
        // object destroyed without go() is then taken down from the sequence to the link, as go()
        // does it.
        std::unique_ptr<MidiInterfaceClass> link;
        std::unique_ptr<BasicSysexProtocolClass> protocol;
        std::unique_ptr<LinkedAmplifier> linked;
        std::unique_ptr<RecordingAmplifier> recording;
        std::unique_ptr<UpdateSequence> sequence;
        // Written by the world's thread and read by the message thread, without a lock.
        std::atomic<bool> worldStill { false };
    };

    // Adds the whole entry with its time to a complaint, so that the place can be found again in
    // the log.
    std::string at (const Entry& e) { return " (at " + describe (e) + ")"; }
}

LiveOutcome runLive (const LiveWorld& world)
{
    LiveRun r (world);
    return r.go();
}

std::string describe (const LiveWorld& w)
{
    std::ostringstream s;
    s << "through " << w.through << ", framed preset " << w.framedPreset << "\n";
    const auto times = [&s] (const std::vector<double>& v) {
        for (const auto t : v)
            s << " " << t;
    };
    for (size_t a = 0; a < w.amplifiers.size(); ++a)
    {
        const auto& amp = w.amplifiers[a];
        s << deviceName (static_cast<int> (a)) << ": model 0x" << std::hex << int (amp.model) << std::dec << ", software "
          << amp.software << ", latency " << amp.latencyMs << " ms, busy " << amp.busy << ", plugged / unplugged at";
        times (amp.switchesMs);
        s << "\n";
    }
    for (size_t o = 0; o < w.others.size(); ++o)
    {
        s << deviceName (otherDevice + static_cast<int> (o)) << ": output " << w.others[o].hasOutput
          << ", plugged / unplugged at";
        times (w.others[o].switchesMs);
        s << "\n";
    }
    for (const auto& h : w.happenings)
        s << (h.kind == Happening::upload ? "Upload" : h.kind == Happening::toggle ? "A / B" : "busy") << " at " << h.atMs
          << " ms" << (h.kind == Happening::busy ? " for " + std::to_string (h.busyMs) + " ms" : std::string()) << "\n";
    return s.str();
}

// Walks the journal once, keeping the set of plugged devices and the connection now open. An empty
// result means the rule held, otherwise the text says how it was broken; the judges below answer
// in the same way.
std::string connectionEndedByOthers (const LiveWorld&, const LiveOutcome& outcome)
{
    // Midi Through has no switches and so no plugged entry. It is put in from the start, or a pair
    // using it would count as having lost a port.
    std::set<int> plugged { throughDevice };
    struct Connection
    {
        Entry begun;
        bool portsWent;
    };
    std::optional<Connection> current;
    for (const auto& e : outcome.journal)
    {
        if (e.kind == Entry::plugged)
            plugged.insert (e.device);
        else if (e.kind == Entry::unplugging)
        {
            plugged.erase (e.device);
            // Only marked here, as the link reports the disconnect later. The mark stays even if
            // the device is plugged in again before that report, because the connection had
            // already lost its port.
            if (current && (e.device == current->begun.device || e.device == current->begun.inputDevice))
                current->portsWent = true;
        }
        else if (e.kind == Entry::pairChosen)
            // A pair chosen just as one of its ports went is gone already.
            current = Connection { e, plugged.count (e.device) == 0 || plugged.count (e.inputDevice) == 0 };
        else if (e.kind == Entry::disconnected && current)
        {
            if (! current->portsWent)
                return "connection " + std::to_string (current->begun.serial) + " ended though its ports stayed"
                     + at (current->begun) + at (e);
            current.reset();
        }
    }
    return {};
}

// For each upload or toggle the program reports as done, the journal must show, in this order: the
// start, the command reaching exactly one amplifier, that amplifier getting a version request for
// its model, and a reply with its software number being read.
std::string claimNotFromItsAmplifier (const LiveWorld& world, const LiveOutcome& outcome)
{
    const auto& j = outcome.journal;
    for (size_t i = 0; i < j.size(); ++i)
    {
        const bool done = j[i].kind == Entry::tick && j[i].number == static_cast<int> (UpdateSequence::Event::uploadDone);
        const bool answered = j[i].kind == Entry::tick && j[i].number == static_cast<int> (UpdateSequence::Event::toggleAnswered);
        if (! done && ! answered)
            continue;
        // The last start asked for: no other is asked while one runs.
        const auto startKind = done ? Entry::uploadStart : Entry::toggleStart;
        // Searches back until j[s - 1] is the nearest start of the right kind. Keeping s one past
        // the entry lets 0 mean that none was found, which an unsigned index could not say
        // otherwise.
        size_t s = i;
        while (s > 0 && j[s - 1].kind != startKind)
            --s;
        if (s == 0)
            return "claimed with nothing started" + at (j[i]);
        const auto& started = j[s - 1];

        // Who got it, and last when.
        std::set<int> got;
        size_t last = 0;
        // An upload may arrive as many messages, so the devices are gathered in a set: five from
        // one amplifier count as one. Nobody reached, or two reached, is a complaint, and last
        // ends on the final message.
        for (size_t k = s; k < i; ++k)
            if (j[k].kind == Entry::received && (done ? isPresetCommand (j[k].command) : j[k].command == SysexFrame::cmdAbToggle))
            {
                got.insert (j[k].device);
                last = k;
            }
        if (got.size() != 1)
            return std::to_string (got.size()) + " amplifiers got what was claimed" + at (started) + at (j[i]);
        const int amp = *got.begin();
        const auto& spec = world.amplifiers[static_cast<size_t> (amp)];

        // On its own pair, asked after the last byte, and its own answer read.
        for (size_t k = 0; k < s; ++k)
            if (j[k].kind == Entry::pairChosen && j[k].serial == started.serial && (j[k].device != amp || j[k].inputDevice != amp))
                return "started on a connection that is not the amplifier's" + at (j[k]) + at (started);
        // With the start at index 3, preset messages at 4 to 6, the request at 7, the reply at 8
        // and the claim at 9, s is 4, last is 6, asked is 7 and reply is 8. Were the reply
        // missing, reply would run up to 9, the claim itself, and the claim would be refused. A
        // request seen before the last byte does not count.
        size_t asked = last + 1;
        while (asked < i && ! (j[asked].kind == Entry::received && j[asked].device == amp
                               && j[asked].command == SysexFrame::cmdSwVersionRequest && j[asked].model == spec.model))
            ++asked;
        size_t reply = asked + 1;
        while (reply < i && ! (j[reply].kind == Entry::reply && j[reply].number == spec.software))
            ++reply;
        if (asked >= i || reply >= i)
            return "claimed without " + deviceName (amp) + "'s answer after the last byte" + at (j[last]) + at (j[i]);
    }
    return {};
}

// Looks at each preset message an amplifier received and works backwards: to the upload start,
// from there to the latest good check on the same connection, and from there to the pair and the
// reply the check rested on.
std::string presetWithoutItsCheck (const LiveWorld& world, const LiveOutcome& outcome)
{
    const auto& j = outcome.journal;
    for (size_t p = 0; p < j.size(); ++p)
    {
        if (j[p].kind != Entry::received || ! isPresetCommand (j[p].command))
            continue;
        const int amp = j[p].device;
        const auto& spec = world.amplifiers[static_cast<size_t> (amp)];
        if (spec.software < minSoftware)
            return deviceName (amp) + " of software " + std::to_string (spec.software) + " got a preset" + at (j[p]);

        size_t s = p;
        while (s > 0 && j[s - 1].kind != Entry::uploadStart)
            --s;
        if (s == 0)
            return "a preset with no upload started" + at (j[p]);
        const auto& started = j[s - 1];

        // Begins before the start entry: with the start at index 5, s is 6, c is 5 and the first
        // entry looked at is 4. A check on another serial is passed over, since it says nothing
        // about the amplifier on this connection.
        size_t c = s - 1;
        while (c > 0 && ! (j[c - 1].kind == Entry::check && j[c - 1].ok && j[c - 1].serial == started.serial))
            --c;
        if (c == 0)
            return "a preset on a connection never checked" + at (started) + at (j[p]);
        const auto& checked = j[c - 1];
        // The check must have read this amplifier's own number. A number from another one could
        // let a preset through to software that was not the one checked.
        if (checked.number != spec.software)
            return deviceName (amp) + " got a preset after a check that read " + std::to_string (checked.number)
                 + at (checked) + at (j[p]);

        bool pairIsIts = false, replyRead = false;
        // Stops short of the check entry at c - 1, so the pair and the reply must both come before
        // it. A reply read only after the check could not have been its source.
        for (size_t k = 0; k + 1 < c; ++k)
        {
            if (j[k].kind == Entry::pairChosen && j[k].serial == started.serial)
                pairIsIts = j[k].device == amp && j[k].inputDevice == amp;
            if (j[k].kind == Entry::reply && j[k].number == spec.software)
                replyRead = true;
        }
        if (! pairIsIts)
            return deviceName (amp) + " got a preset on a connection not its own" + at (started) + at (j[p]);
        if (! replyRead)
            return deviceName (amp) + " got a preset before any reply of its own was read" + at (checked) + at (j[p]);
    }
    return {};
}

// Rest is judged first: a run that gave up is reported with its final state, and the port counts
// are looked at only for one that came to rest.
std::string notShutDown (const LiveWorld&, const LiveOutcome& outcome)
{
    if (! outcome.cameToRest)
        return "not at rest " + std::to_string (static_cast<int> (restLimitMs)) + " ms after the world stood still, state "
             + std::to_string (outcome.finalState);
    if (outcome.openInputs != 0 || outcome.openOutputs != 0)
        return "after the shutdown " + std::to_string (outcome.openInputs) + " inputs and "
             + std::to_string (outcome.openOutputs) + " outputs are open";
    return {};
}
}
