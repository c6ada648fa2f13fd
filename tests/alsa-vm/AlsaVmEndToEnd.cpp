// Voxmark Updater - the product's MIDI path end to end on a real ALSA sequencer.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs inside the test VM (see run-vm-test.sh): the link on JUCE's MIDI, the
// upload protocol and the embedded preset, against voxmark-virtual-amp running
// as a separate sequencer client. Prints one "PASS x ..." or "FAIL x ..." line
// per scenario and "INFO ..." lines with what the sequencer showed; exits with
// the number of failed scenarios.

#include "link/JuceMidiPortSystem.h"
#include "link/MidiInterfaceClass.h"
#include "link/SysexFrame.h"
#include "tests/support/TestPreset.h"
#include "tests/support/TestWait.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
    {
    using Bytes = std::vector<unsigned char>;

    constexpr const char* ampName = "RX370 Virtual Amp";

    void line (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
    void line (const char* format, ...)
    {
        std::va_list args;
        va_start (args, format);
        std::vprintf (format, args);
        va_end (args);
        std::fputc ('\n', stdout);
        std::fflush (stdout);
    }

    std::string hex (const Bytes& b, size_t max = 16)
    {
        std::string s;
        char byte[4];
        for (size_t i = 0; i < b.size() && i < max; ++i)
        {
            std::snprintf (byte, sizeof byte, "%02X", b[i]);
            s += byte;
        }
        if (b.size() > max)
            s += "..";
        return s;
    }

    // One scenario: collects what went wrong and prints its verdict.
    class Scenario
    {
    public:
        Scenario (char scenarioId, std::string scenarioTitle)
            : id (scenarioId), title (std::move (scenarioTitle)) {}

        bool expect (bool ok, const std::string& failure)
        {
            if (! ok)
                failures.push_back (failure);
            return ok;
        }

        void note (const std::string& text) { notes.push_back (text); }

        bool finish (int& failed)
        {
            std::string text;
            for (const auto& s : failures.empty() ? notes : failures)
                text += (text.empty() ? ": " : "; ") + s;
            line ("%s %c %s%s", failures.empty() ? "PASS" : "FAIL", id, title.c_str(), text.c_str());
            if (! failures.empty())
                ++failed;
            return failures.empty();
        }

    private:
        const char id;
        const std::string title;
        std::vector<std::string> failures, notes;
    };

    //==========================================================================
    // What the amplifier logged: "t_ms HEXBYTES events" per message.
    struct Received
    {
        double ms = 0.0;
        Bytes bytes;
        int events = 0;
    };

    std::vector<Received> readLog (const std::string& path)
    {
        std::vector<Received> result;
        std::ifstream in (path);
        std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

        size_t start = 0;
        for (size_t end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1)
        {
            std::istringstream fields (text.substr (start, end - start));
            Received r;
            std::string hexBytes;
            if (! (fields >> r.ms >> hexBytes >> r.events) || hexBytes.size() % 2 != 0)
                continue;
            for (size_t i = 0; i < hexBytes.size(); i += 2)
                r.bytes.push_back (static_cast<unsigned char> (std::stoul (hexBytes.substr (i, 2), nullptr, 16)));
            result.push_back (std::move (r));
        }
        return result;
    }

    // Messages logged from entry `from` on that carry `command` (any model).
    std::vector<Received> withCommand (const std::vector<Received>& log, size_t from, unsigned char command)
    {
        std::vector<Received> result;
        for (size_t i = from; i < log.size(); ++i)
            if (SysexFrame::hasOurHeader (log[i].bytes.data(), log[i].bytes.size())
                && log[i].bytes.size() > static_cast<size_t> (SysexFrame::commandPos)
                && log[i].bytes[SysexFrame::commandPos] == command)
                result.push_back (log[i]);
        return result;
    }

    //==========================================================================
    // voxmark-virtual-amp as a child process.
    class AmpProcess
    {
    public:
        AmpProcess (std::string program, std::string directory, std::string tag)
            : path (std::move (program)), logPath (directory + "/" + tag + ".log"),
              outPath (directory + "/" + tag + ".out"), errPath (directory + "/" + tag + ".err")
        {
        }

        ~AmpProcess() { stop(); }

        bool start (unsigned char model, unsigned long swNumber, int latencyMs = 0)
        {
            char modelText[8];
            std::snprintf (modelText, sizeof modelText, "0x%02X", model);
            const std::string sw = std::to_string (swNumber);
            std::vector<std::string> args { path, "--model", modelText, "--sw", sw, "--latency", std::to_string (latencyMs),
                                            "--name", ampName, "--log", logPath, "--verbose" };
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);

            ::unlink (logPath.c_str());
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy (&actions);
            if (err != 0)
                pid = -1;
            return pid > 0;
        }

        // SIGTERM, then the exit status (-1 if it had to be killed).
        int stop()
        {
            if (pid <= 0)
                return -1;
            ::kill (pid, SIGTERM);
            int status = 0;
            bool exited = waitFor ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, 10000);
            if (! exited)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
            pid = -1;
            return exited && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

        std::vector<Received> log() const { return readLog (logPath); }

        std::string stderrText() const
        {
            std::ifstream in (errPath);
            return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        }

    private:
        const std::string path, logPath, outPath, errPath;
        pid_t pid = -1;
    };

    //==========================================================================
    int indexOfName (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name)
    {
        for (int i = 0; i < list.size(); ++i)
            if (list.getReference (i).name.contains (name))
                return i;
        return -1;
    }

    int countNames (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name)
    {
        int n = 0;
        for (const auto& d : list)
            n += d.name.contains (name) ? 1 : 0;
        return n;
    }

    std::string describe (const juce::Array<juce::MidiDeviceInfo>& list)
    {
        std::string s;
        for (int i = 0; i < list.size(); ++i)
            s += (i == 0 ? "" : ", ") + std::to_string (i) + ":[" + list.getReference (i).identifier.toStdString()
               + " \"" + list.getReference (i).name.toStdString() + "\"]";
        return s;
    }

    // Waits with a coarser step for conditions that enumerate ports or read
    // the amplifier's log: the guest has one processor, shared with the link.
    template <typename Condition>
    bool waitSlowly (Condition condition, int timeoutMs, int stepMs = 10)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return condition();
            std::this_thread::sleep_for (std::chrono::milliseconds (stepMs));
        }
        return true;
    }

    bool uploadAndWait (BasicSysexProtocolClass& protocol)
    {
        protocol.Upload();
        return waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                     && ! protocol.isThreadRunning(); }, 30000);
    }

    // Connects a sequencer port to another as a third party, with a client
    // of its own that has no ports (so the device lists do not change).
    class Connection
    {
    public:
        Connection (const juce::String& from, const juce::String& to)
        {
            if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            {
                seq = nullptr;
                return;
            }
            subscription = static_cast<snd_seq_port_subscribe_t*> (std::malloc (snd_seq_port_subscribe_sizeof()));
            std::memset (subscription, 0, snd_seq_port_subscribe_sizeof());
            snd_seq_addr_t sender { static_cast<unsigned char> (from.upToFirstOccurrenceOf ("-", false, false).getIntValue()),
                                    static_cast<unsigned char> (from.fromFirstOccurrenceOf ("-", false, false).getIntValue()) };
            snd_seq_addr_t dest { static_cast<unsigned char> (to.upToFirstOccurrenceOf ("-", false, false).getIntValue()),
                                  static_cast<unsigned char> (to.fromFirstOccurrenceOf ("-", false, false).getIntValue()) };
            snd_seq_port_subscribe_set_sender (subscription, &sender);
            snd_seq_port_subscribe_set_dest (subscription, &dest);
            connected = snd_seq_subscribe_port (seq, subscription) == 0;
        }

        ~Connection()
        {
            if (connected)
                snd_seq_unsubscribe_port (seq, subscription);
            std::free (subscription);
            if (seq != nullptr)
                snd_seq_close (seq);
        }

        bool connected = false;

    private:
        snd_seq_t* seq = nullptr;
        snd_seq_port_subscribe_t* subscription = nullptr;
    };

    // A sequencer client of its own with one port, like a MIDI program that
    // starts: it changes the port lists while it exists.
    class ExtraClient
    {
    public:
        explicit ExtraClient (const char* name)
        {
            if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            {
                seq = nullptr;
                return;
            }
            snd_seq_set_client_name (seq, name);
            port = snd_seq_create_simple_port (seq, name,
                                               SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                   | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        }

        ~ExtraClient()
        {
            if (seq != nullptr)
                snd_seq_close (seq);
        }

        bool ok() const { return seq != nullptr && port >= 0; }

    private:
        snd_seq_t* seq = nullptr;
        int port = -1;
    };

    // A client whose readable port comes and goes every few milliseconds, so
    // that a port listed a moment ago is often gone when it is opened.
    class FlappingPort
    {
    public:
        FlappingPort()
        {
            if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            {
                seq = nullptr;
                return;
            }
            snd_seq_set_client_name (seq, "Flapping");
            worker = std::thread ([this] {
                unsigned int state = 0x1234;
                while (! quit.load())
                {
                    const int port = snd_seq_create_simple_port (seq, "Flapping",
                                                                 SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC);
                    state = state * 1103515245u + 12345u;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2 + (state >> 16) % 20));
                    if (port >= 0)
                        snd_seq_delete_simple_port (seq, port);
                    ++cycles;
                    state = state * 1103515245u + 12345u;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2 + (state >> 16) % 20));
                }
            });
        }

        ~FlappingPort()
        {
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

    // aseqdump on the System Announce port for `seconds`: the number of
    // announcements it printed, or -1 when it could not run.
    int countAnnouncements (const std::string& directory, int seconds)
    {
        const std::string out = directory + "/announce.txt";
        std::vector<std::string> args { "/bin/aseqdump", "-p", "0:1" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int err = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (err != 0)
            return -1;

        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);

        std::ifstream in (out);
        int count = 0;
        std::string text;
        while (std::getline (in, text))
            if (text.find ("0:1") != std::string::npos && text.find ("0:1") < 6)
                ++count;
        return count;
    }

    // The product's port system with a listing that can be held, as the link's
    // thread stalls in a suspend: what happens meanwhile is only seen later.
    class HeldPorts final : public MidiPortSystem
    {
    public:
        explicit HeldPorts (MidiPortSystem& b) : base (b) {}

        void hold (bool shouldHold)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            held = shouldHold;
            released.notify_all();
        }

        juce::Array<juce::MidiDeviceInfo> getOutputs() override { waitWhileHeld(); return base.getOutputs(); }
        juce::Array<juce::MidiDeviceInfo> getInputs() override  { waitWhileHeld(); return base.getInputs(); }
        std::unique_ptr<Output> openOutput (const juce::String& id) override { return base.openOutput (id); }
        std::unique_ptr<Input> openInput (const juce::String& id, juce::MidiInputCallback* cb) override
        {
            return base.openInput (id, cb);
        }
        juce::String getLastOpenError() const override { return base.getLastOpenError(); }
        bool isExclusive (const juce::String& id) const override { return base.isExclusive (id); }
        bool isSameDevice (const juce::MidiDeviceInfo& o, const juce::MidiDeviceInfo& i) const override
        {
            return base.isSameDevice (o, i);
        }
        void releaseAllExcept (const juce::String& o, const juce::String& i) override { base.releaseAllExcept (o, i); }

    private:
        void waitWhileHeld()
        {
            std::unique_lock<std::mutex> lock (mutex);
            released.wait (lock, [this] { return ! held; });
        }

        MidiPortSystem& base;
        std::mutex mutex;
        std::condition_variable released;
        bool held = false;
    };

    Bytes embeddedPresetFor (unsigned char model)
    {
        Bytes b (code.begin(), code.end());
        b[SysexFrame::modelPos] = model;
        return b;
    }

    std::string fixed (double v, int decimals = 1)
    {
        char s[32];
        std::snprintf (s, sizeof s, "%.*f", decimals, v);
        return s;
    }
}

//==============================================================================
int main (int argc, char** argv)
{
    std::string ampPath = "/bin/voxmark-virtual-amp";
    std::string workDir = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string opt = argv[i];
        if (opt == "--amp")
            ampPath = argv[i + 1];
        else if (opt == "--dir")
            workDir = argv[i + 1];
    }

    // The message manager only: no window, so no display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    int failed = 0;

    AmpProcess amp (ampPath, workDir, "amp1");
    JuceMidiPortSystem ports;

    //--------------------------------------------------------------------------
    // The lists as JUCE shows them, before the link runs (no second thread
    // is enumerating meanwhile).
    if (! amp.start (0x74, 2000))
        line ("INFO cannot start %s", ampPath.c_str());
    juce::Array<juce::MidiDeviceInfo> outputs, inputs;
    const bool ampListed = waitSlowly ([&] {
        outputs = ports.getOutputs();
        inputs = ports.getInputs();
        return indexOfName (outputs, ampName) >= 0 && indexOfName (inputs, ampName) >= 0;
    }, 20000, 50);
    line ("INFO outputs %s", describe (outputs).c_str());
    line ("INFO inputs %s", describe (inputs).c_str());
    const int ampOutput = indexOfName (outputs, ampName);
    const int ampInput = indexOfName (inputs, ampName);

    auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
    const auto discoveryStart = std::chrono::steady_clock::now();
    const bool started = link->findDeviceThread (g_ModelIDs);
    const bool connected = waitFor ([&] { return link->IsConnected(); }, 60000);
    const auto discoveryMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - discoveryStart).count();

    {
        Scenario s ('a', "discovery among Midi Through, VirMIDI ports and the amplifier");
        s.expect (ampListed, "the amplifier's port never appeared in both lists");
        s.expect (indexOfName (outputs, "Midi Through") >= 0, "no Midi Through output");
        s.expect (countNames (outputs, "VirMIDI") >= 2, "fewer than two VirMIDI outputs");
        s.expect (ampOutput > 0 && ampInput > 0, "the amplifier is first in a list");
        s.expect (started, "findDeviceThread refused");
        s.expect (connected, "not connected within the hang guard");
        const auto requests = withCommand (amp.log(), 0, SysexFrame::cmdSwVersionRequest);
        s.expect (! requests.empty(), "the amplifier logged no software-number request");
        s.note ("connected after " + fixed (discoveryMs, 0) + " ms; amplifier output "
                + std::to_string (ampOutput) + " of " + std::to_string (outputs.size()) + ", input "
                + std::to_string (ampInput) + " of " + std::to_string (inputs.size())
                + "; " + std::to_string (requests.size()) + " requests reached it");
        s.finish (failed);
    }

    {
        Scenario s ('b', "software number read");
        const bool read = connected && waitFor ([&] { return link->getDeviceSwSvnNo() == 2000; }, 5000);
        s.expect (read, "software number " + std::to_string (link->getDeviceSwSvnNo()) + ", expected 2000");
        s.expect (link->getDeviceModelID() == 0x74, "model " + std::to_string (link->getDeviceModelID()) + ", expected 116");
        s.note ("2000 from model 0x74");
        s.finish (failed);
    }

    {
        // JUCE 7.0.5 on ALSA: once the last started input is deleted, its
        // reader thread is only told to exit; starting another input before
        // it has gone starts nothing, and what arrives is read by nobody (or,
        // read later by a new thread, handed to a new port that got the old
        // port's number). Which probe that hits depends on the reader's poll
        // timing, so the discovery is repeated with fresh links, and each
        // time the pair found must be the amplifier's: a request sent through
        // the link has to reach it.
        Scenario s ('g', "reply taken on a later input (input restart), pair right in every discovery");
        s.expect (ampInput >= 1, "the amplifier's input is the first probed, so no restart happened");
        s.expect (connected, "discovery failed");
        constexpr int rounds = 5;
        int paired = 0;
        std::string times;
        for (int round = 0; connected && round < rounds; ++round)
        {
            if (round > 0)
            {
                link.reset();
                link = std::make_unique<MidiInterfaceClass> (true, true, ports);
                const auto t = std::chrono::steady_clock::now();
                link->findDeviceThread (g_ModelIDs);
                const bool found = waitFor ([&] { return link->IsConnected(); }, 60000);
                times += (times.empty() ? "" : ", ")
                       + fixed (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count(), 0);
                if (! s.expect (found, "discovery " + std::to_string (round + 1) + " found nothing"))
                    break;
            }
            const size_t before = amp.log().size();
            link->TxToConnectedDevice (SysexFrame::cmdSwVersionRequest, nullptr, 0);
            const bool reached = waitSlowly ([&] {
                for (const auto& r : withCommand (amp.log(), before, SysexFrame::cmdSwVersionRequest))
                    if (r.bytes[SysexFrame::modelPos] == 0x74)
                        return true;
                return false;
            }, 5000);
            if (! s.expect (reached, "discovery " + std::to_string (round + 1)
                                     + " connected to a pair that is not the amplifier's"))
                break;
            ++paired;
        }
        s.note (std::to_string (paired) + " discoveries, each through inputs 0.." + std::to_string (ampInput - 1)
                + " (started and replaced) to input " + std::to_string (ampInput)
                + ", each paired with the amplifier; repeated ones took " + times + " ms");
        s.finish (failed);
    }

    // Scenarios that need the link fail at once without one: their waits
    // would only run into the hang guards.
    const auto withLink = [&] (char id, const char* title, auto body)
    {
        Scenario s (id, title);
        if (s.expect (link->IsConnected(), "no link to the amplifier"))
            body (s);
        s.finish (failed);
    };

    //--------------------------------------------------------------------------
    withLink ('c', "embedded preset received byte-identical", [&] (Scenario& s)
    {
        const PresetClass preset;
        BasicSysexProtocolClass protocol (link.get(), &preset);
        const size_t before = amp.log().size();
        s.expect (uploadAndWait (protocol), "upload did not finish");
        std::vector<Received> presets;
        waitSlowly ([&] { presets = withCommand (amp.log(), before, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 10000);
        if (s.expect (presets.size() == 1, std::to_string (presets.size()) + " preset messages logged, expected 1"))
        {
            const Bytes expected = embeddedPresetFor (0x74);
            s.expect (presets[0].bytes == expected,
                      "received " + std::to_string (presets[0].bytes.size()) + " bytes " + hex (presets[0].bytes)
                      + ", expected " + std::to_string (expected.size()) + " bytes " + hex (expected));
            s.note (std::to_string (presets[0].bytes.size()) + " bytes in "
                    + std::to_string (presets[0].events) + " sequencer event(s), model byte 0x74");
        }
    });

    withLink ('d', "1 KiB preset on the frame path", [&] (Scenario& s)
    {
        Bytes data (1024);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char> (i * 37 + 11);
        const TestPreset preset (TestPreset::messageFor (data));
        BasicSysexProtocolClass protocol (link.get(), &preset);
        const size_t before = amp.log().size();
        s.expect (uploadAndWait (protocol), "upload did not finish");

        std::vector<Received> frames;
        waitSlowly ([&] { frames = withCommand (amp.log(), before, SysexFrame::cmdUploadFrame); return frames.size() >= 16; }, 10000);
        s.expect (frames.size() == 16, std::to_string (frames.size()) + " frames logged, expected 16");

        Bytes joined;
        double minGap = 1.0e9, maxGap = 0.0;
        for (size_t k = 0; k < frames.size(); ++k)
        {
            const Bytes& f = frames[k].bytes;
            const std::string which = "frame " + std::to_string (k + 1);
            if (! s.expect (f.size() >= static_cast<size_t> (SysexFrame::overhead + 3) && f.back() == SysexFrame::end
                            && f[SysexFrame::modelPos] == 0x74, which + " malformed: " + hex (f)))
                continue;
            Bytes unpacked (f.size());
            unpacked.resize (static_cast<size_t> (Drv8x7Unpack (unpacked.data(), f.data() + SysexFrame::payloadPos,
                                                                static_cast<int> (f.size()) - SysexFrame::overhead)));
            s.expect (unpacked[0] == k + 1 && unpacked[1] == 16,
                      which + " numbered " + std::to_string (unpacked[0]) + "/" + std::to_string (unpacked[1]));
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
        const double span = frames.size() == 16 ? frames.back().ms - frames.front().ms : 0.0;
        s.expect (frames.size() < 2 || minGap >= pause / 2, "frames only " + fixed (minGap, 3) + " ms apart");
        s.expect (span >= 15 * pause - pause / 2, "16 frames within " + fixed (span, 3) + " ms: pauses too short");
        s.note ("16 frames, data equal, gaps " + fixed (minGap, 2) + " .. " + fixed (maxGap, 2)
                + " ms, first to last " + fixed (span, 1) + " ms");
    });

    withLink ('e', "A/B toggle", [&] (Scenario& s)
    {
        const PresetClass preset;
        BasicSysexProtocolClass protocol (link.get(), &preset);
        const size_t before = amp.log().size();
        protocol.Undo();
        std::vector<Received> toggles;
        waitSlowly ([&] { toggles = withCommand (amp.log(), before, SysexFrame::cmdAbToggle); return ! toggles.empty(); }, 10000);
        const Bytes expected { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1],
                               SysexFrame::manufacturerId[2], 0x00, 0x74, 0x16, 0xF7 };
        if (s.expect (toggles.size() == 1, std::to_string (toggles.size()) + " toggles logged, expected 1"))
            s.expect (toggles[0].bytes == expected, "received " + hex (toggles[0].bytes));
        s.note ("8-byte frame " + hex (expected));
    });

    {
        // Raw MIDI written to a VirMIDI port reaches sequencer clients in
        // pieces: the virtual amplifier joins them.
        Scenario s ('i', "amplifier joins sysex split by a raw MIDI port");
        const int virmidi = indexOfName (inputs, "VirMIDI");
        const int ampIn = indexOfName (outputs, ampName);
        if (s.expect (virmidi >= 0 && ampIn >= 0, "no VirMIDI or amplifier port"))
        {
            // "VirMIDI C-D" is raw MIDI device D of card C.
            const juce::String name = inputs.getReference (virmidi).name;
            const juce::String cardDevice = name.fromLastOccurrenceOf (" ", false, false);
            const std::string device = "/dev/snd/midiC" + cardDevice.upToFirstOccurrenceOf ("-", false, false).toStdString()
                                     + "D" + cardDevice.fromFirstOccurrenceOf ("-", false, false).toStdString();
            Connection connection (inputs.getReference (virmidi).identifier, outputs.getReference (ampIn).identifier);
            s.expect (connection.connected, "cannot connect " + name.toStdString() + " to the amplifier");

            const Bytes message = embeddedPresetFor (0x74);
            const size_t before = amp.log().size();
            const int fd = ::open (device.c_str(), O_WRONLY);
            if (s.expect (fd >= 0, "cannot open " + device))
            {
                s.expect (::write (fd, message.data(), message.size()) == static_cast<ssize_t> (message.size()),
                          "short write to " + device);
                ::close (fd);
            }
            std::vector<Received> presets;
            waitSlowly ([&] { presets = withCommand (amp.log(), before, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 10000);
            if (s.expect (presets.size() == 1, std::to_string (presets.size()) + " messages logged, expected 1"))
            {
                s.expect (presets[0].bytes == message, "received " + std::to_string (presets[0].bytes.size())
                                                       + " bytes " + hex (presets[0].bytes));
                s.expect (presets[0].events >= 2, "arrived in one event, so nothing was joined");
                s.note (std::to_string (message.size()) + " bytes through " + device + " arrived in "
                        + std::to_string (presets[0].events) + " events, joined identical");
            }
        }
        s.finish (failed);
    }

    withLink ('f', "amplifier gone is a disconnection; found again after a restart", [&] (Scenario& s)
    {
        const int exitStatus = amp.stop();
        s.expect (exitStatus == 0, "the amplifier's exit status on SIGTERM is " + std::to_string (exitStatus));
        s.expect (amp.stderrText().empty(), "the amplifier wrote on stderr: " + amp.stderrText());
        const auto goneAt = std::chrono::steady_clock::now();
        s.expect (waitFor ([&] { return ! link->IsConnected(); }, 15000), "still connected after the amplifier exited");
        const double goneMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - goneAt).count();

        AmpProcess second (ampPath, workDir, "amp2");
        s.expect (second.start (0x6C, 2001), "cannot restart the amplifier");
        const auto restartAt = std::chrono::steady_clock::now();
        const bool again = waitFor ([&] { return link->IsConnected() && link->getDeviceSwSvnNo() == 2001; }, 60000);
        const double againMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - restartAt).count();
        s.expect (again, "not found again (software number " + std::to_string (link->getDeviceSwSvnNo()) + ")");
        s.expect (link->getDeviceModelID() == 0x6C, "model " + std::to_string (link->getDeviceModelID()) + " after the restart");

        if (again)
        {
            // The link is usable again: the preset goes with the new model.
            const PresetClass preset;
            BasicSysexProtocolClass protocol (link.get(), &preset);
            s.expect (uploadAndWait (protocol), "upload after the restart did not finish");
            std::vector<Received> presets;
            waitSlowly ([&] { presets = withCommand (second.log(), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 10000);
            s.expect (presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x6C),
                      "the preset did not reach the restarted amplifier intact");
        }
        s.expect (second.stop() == 0, "the restarted amplifier did not exit cleanly");
        s.note ("disconnection seen " + fixed (goneMs, 0) + " ms after the exit was reaped; found again (model 0x6C, software number 2001) "
                + fixed (againMs, 0) + " ms after the restart; preset received with model 0x6C");
    });
    link.reset();

    //--------------------------------------------------------------------------
    // The link on an unkind stack. No amplifier runs from here on, unless a
    // scenario starts one.
    {
        Scenario s ('m', "at most 2 sequencer announcements per second while waiting");
        auto waiting = std::make_unique<MidiInterfaceClass> (true, true, ports);
        waiting->findDeviceThread (g_ModelIDs);
        std::this_thread::sleep_for (std::chrono::seconds (1));   // its ports opened once
        const int seconds = 10;
        const int count = countAnnouncements (workDir, seconds);
        s.expect (count >= 0, "aseqdump did not run");
        s.expect (! waiting->IsConnected(), "connected with no amplifier");
        s.expect (count <= 2 * seconds, std::to_string (count) + " announcements in " + std::to_string (seconds) + " s");
        const auto listed = ports.getInputs().size();
        s.note (std::to_string (count) + " announcements in " + std::to_string (seconds) + " s, "
                + fixed (count / static_cast<double> (seconds), 1) + " per second, waiting with "
                + std::to_string (listed) + " inputs and no amplifier");
        waiting.reset();
        s.finish (failed);
    }

    {
        Scenario s ('j', "a readable port vanishing between listing and open, before the amplifier: connected every time");
        FlappingPort flapping;   // its client is older than the amplifier's, so listed before it
        s.expect (flapping.ok(), "cannot make the flapping port");
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        AmpProcess third (ampPath, workDir, "amp3");
        s.expect (third.start (0x74, 2000), "cannot start the amplifier");
        constexpr int runs = 5;
        int found = 0;
        std::string times;
        for (int run = 0; run < runs; ++run)
        {
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            const auto t = std::chrono::steady_clock::now();
            l->findDeviceThread (g_ModelIDs);
            const bool connectedNow = waitFor ([&] { return l->IsConnected(); }, 20000);
            times += (times.empty() ? "" : ", ")
                   + fixed (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count(), 0);
            if (! s.expect (connectedNow, "run " + std::to_string (run + 1) + ": not connected within 20 s"))
                continue;
            const size_t before = third.log().size();
            l->TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0);
            const bool reached = waitSlowly ([&] { return ! withCommand (third.log(), before, SysexFrame::cmdAbToggle).empty(); }, 5000);
            if (s.expect (reached, "run " + std::to_string (run + 1) + ": paired with another device"))
                ++found;
        }
        s.note (std::to_string (found) + " of " + std::to_string (runs) + " runs connected to the amplifier, in "
                + times + " ms, while the port came and went " + std::to_string (flapping.cycles.load()) + " times");
        third.stop();
        s.finish (failed);
    }

    {
        Scenario s ('k', "amplifier answering after 450 ms, Midi Through first: the preset reaches it or no Done");
        AmpProcess late (ampPath, workDir, "amp4");
        s.expect (late.start (0x74, 2000, 450), "cannot start the amplifier");
        auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
        const auto t = std::chrono::steady_clock::now();
        l->findDeviceThread (g_ModelIDs);
        const bool connectedNow = waitFor ([&] { return l->IsConnected(); }, 60000);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count();
        if (s.expect (connectedNow, "not connected within 60 s"))
        {
            const PresetClass preset;
            BasicSysexProtocolClass protocol (l.get(), &preset);
            s.expect (uploadAndWait (protocol), "upload did not finish");
            std::vector<Received> presets;
            waitSlowly ([&] { presets = withCommand (late.log(), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 5000);
            const bool arrived = presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x74);
            s.expect (! protocol.WasDelivered() || arrived, "Done reported, but the amplifier has no preset");
            s.expect (arrived, "the preset did not reach the amplifier");
            s.note ("connected after " + fixed (ms, 0) + " ms; preset " + (arrived ? "received" : "missing")
                    + ", upload " + (protocol.WasDelivered() ? "done" : "not done"));
        }
        late.stop();
        s.finish (failed);
    }

    {
        Scenario s ('l', "a MIDI program starting mid-upload on the frame path: no Done unless every frame went while connected");
        AmpProcess fifth (ampPath, workDir, "amp5");
        s.expect (fifth.start (0x74, 2000), "cannot start the amplifier");
        auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
        l->findDeviceThread (g_ModelIDs);
        constexpr int runs = 3;
        int notDone = 0;
        std::string counts;
        for (int run = 0; run < runs; ++run)
        {
            if (! s.expect (waitFor ([&] { return l->IsConnected(); }, 60000), "not connected"))
                break;
            Bytes data (1024);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<unsigned char> (i * 37 + 11);
            const TestPreset preset (TestPreset::messageFor (data));
            BasicSysexProtocolClass protocol (l.get(), &preset);
            const size_t before = fifth.log().size();
            protocol.Upload();
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            {
                ExtraClient monitor ("Monitor");
                s.expect (monitor.ok(), "cannot start the extra client");
                waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                      && ! protocol.isThreadRunning(); }, 30000);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            const auto frames = withCommand (fifth.log(), before, SysexFrame::cmdUploadFrame);
            s.expect (! protocol.WasDelivered() || frames.size() == 16,
                      "Done reported with " + std::to_string (frames.size()) + " of 16 frames");
            notDone += protocol.WasDelivered() ? 0 : 1;
            counts += (counts.empty() ? "" : ", ") + std::to_string (frames.size());
        }
        s.note (std::to_string (notDone) + " of " + std::to_string (runs) + " uploads not done; frames received "
                + counts + " of 16");
        l.reset();
        fifth.stop();
        s.finish (failed);
    }

    {
        // A user's route from Midi Through to the amplifier lets it answer
        // requests sent to Midi Through; the pair must still be its own.
        Scenario s ('t', "a route from Midi Through to the amplifier, removed after the connection: the preset arrives, Done");
        AmpProcess routed (ampPath, workDir, "amp6");
        s.expect (routed.start (0x74, 2000), "cannot start the amplifier");
        juce::String ampId, throughId;
        waitSlowly ([&] {
            const auto outs = ports.getOutputs();
            const int a = indexOfName (outs, ampName), t = indexOfName (outs, "Midi Through");
            ampId = a >= 0 ? outs.getReference (a).identifier : juce::String();
            throughId = t >= 0 ? outs.getReference (t).identifier : juce::String();
            return ampId.isNotEmpty() && throughId.isNotEmpty();
        }, 20000, 50);
        auto route = std::make_unique<Connection> (throughId, ampId);
        s.expect (route->connected, "cannot route Midi Through to the amplifier");
        auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
        l->findDeviceThread (g_ModelIDs);
        if (s.expect (waitFor ([&] { return l->IsConnected(); }, 60000), "not connected"))
        {
            route.reset();
            const PresetClass preset;
            BasicSysexProtocolClass protocol (l.get(), &preset);
            const size_t before = routed.log().size();
            s.expect (uploadAndWait (protocol), "upload did not finish");
            std::vector<Received> presets;
            waitSlowly ([&] { presets = withCommand (routed.log(), before, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 5000);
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
        s.finish (failed);
    }

    {
        Scenario s ('u', "amplifier answering after 1500 ms, Midi Through first: paired with its own output, the preset arrives, Done");
        AmpProcess slow (ampPath, workDir, "amp7");
        s.expect (slow.start (0x74, 2000, 1500), "cannot start the amplifier");
        auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
        const auto t = std::chrono::steady_clock::now();
        l->findDeviceThread (g_ModelIDs);
        const bool connectedNow = waitFor ([&] { return l->IsConnected(); }, 90000);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count();
        if (s.expect (connectedNow, "not connected within 90 s"))
        {
            const PresetClass preset;
            BasicSysexProtocolClass protocol (l.get(), &preset);
            const auto u = std::chrono::steady_clock::now();
            s.expect (uploadAndWait (protocol), "upload did not finish");
            const double uploadMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - u).count();
            std::vector<Received> presets;
            waitSlowly ([&] { presets = withCommand (slow.log(), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 5000);
            const bool arrived = presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x74);
            s.expect (! protocol.WasDelivered() || arrived, "Done reported, but the amplifier has no preset");
            s.expect (arrived, "the preset did not reach the amplifier");
            s.expect (protocol.WasDelivered(), "not done although the preset arrived");
            s.note ("connected after " + fixed (ms, 0) + " ms; preset " + (arrived ? "received" : "missing")
                    + ", upload " + (protocol.WasDelivered() ? "done" : "not done") + " in " + fixed (uploadMs, 0) + " ms");
        }
        l.reset();
        slow.stop();
        s.finish (failed);
    }

    {
        // The link's thread held (as in a suspend) while the amplifier's
        // client ends and a new one takes its number: the pair's ports are
        // dead, though their identifiers are listed again.
        Scenario s ('v', "link held through an amplifier power cycle, then an upload: not Done; found again, then Done");
        HeldPorts held (ports);
        AmpProcess before (ampPath, workDir, "amp8");
        s.expect (before.start (0x74, 2000), "cannot start the amplifier");
        auto l = std::make_unique<MidiInterfaceClass> (true, true, held);
        l->findDeviceThread (g_ModelIDs);
        if (s.expect (waitFor ([&] { return l->IsConnected(); }, 60000), "not connected"))
        {
            held.hold (true);
            std::this_thread::sleep_for (std::chrono::milliseconds (200));   // the link waits in its listing now
            // Listing here is safe only while the link's thread is held.
            const auto outsBefore = ports.getOutputs();
            const int atBefore = indexOfName (outsBefore, ampName);
            const auto idBefore = atBefore >= 0 ? outsBefore.getReference (atBefore).identifier : juce::String();
            before.stop();
            AmpProcess after (ampPath, workDir, "amp9");
            s.expect (after.start (0x74, 2000), "cannot restart the amplifier");
            juce::String idAfter;
            waitSlowly ([&] {
                const auto outs = ports.getOutputs();
                const int a = indexOfName (outs, ampName);
                idAfter = a >= 0 ? outs.getReference (a).identifier : juce::String();
                return idAfter.isNotEmpty();
            }, 20000, 50);
            s.expect (idAfter == idBefore, "the new amplifier got " + idAfter.toStdString() + ", not " + idBefore.toStdString());

            const PresetClass preset;
            BasicSysexProtocolClass protocol (l.get(), &preset);
            s.expect (uploadAndWait (protocol), "upload did not finish");
            const bool firstDone = protocol.WasDelivered();
            s.expect (! firstDone, "Done reported with the link held and its ports gone");
            const size_t presetsWhileHeld = withCommand (after.log(), 0, SysexFrame::cmdPresetMessage).size();

            held.hold (false);
            const auto t = std::chrono::steady_clock::now();
            const bool again = waitFor ([&] { return l->IsConnected() && l->getDeviceSwSvnNo() == 2000; }, 60000);
            const double againMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count();
            s.expect (again, "not connected again after the link ran on");
            bool secondDone = false;
            if (again)
            {
                s.expect (uploadAndWait (protocol), "second upload did not finish");
                secondDone = protocol.WasDelivered();
                std::vector<Received> presets;
                waitSlowly ([&] { presets = withCommand (after.log(), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 5000);
                s.expect (secondDone && presets.size() == presetsWhileHeld + 1, "the second upload did not arrive and end done");
            }
            s.note ("identifier " + idAfter.toStdString() + " both times; held: " + (firstDone ? "done" : "not done") + ", "
                    + std::to_string (presetsWhileHeld) + " presets arrived; connected again " + fixed (againMs, 0)
                    + " ms after the release; then " + (secondDone ? "done" : "not done"));
            l.reset();
            after.stop();
        }
        else
        {
            l.reset();
        }
        before.stop();
        s.finish (failed);
    }

    line ("INFO scenarios failed in the test program: %d", failed);
    return failed;
}
