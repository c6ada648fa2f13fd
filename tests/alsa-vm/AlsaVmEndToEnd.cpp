// Voxmark Updater - the product's MIDI path end to end on a real ALSA sequencer.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs inside the test VM (see run-vm-test.sh): the link on JUCE's MIDI, the
// upload protocol and the embedded preset, against voxmark-virtual-amp running
// as a separate sequencer client. Prints one "PASS x ..." or "FAIL x ..." line
// per scenario and "INFO ..." lines with what the sequencer showed; exits with
// the number of failed scenarios. With --usb it runs instead the scenarios of
// the amplifier as a USB-MIDI device (usb-gadget.sh).

#include "link/JuceMidiPortSystem.h"
#include "link/LinkTiming.h"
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
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <regex>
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

    // Starts args[0] with standard input from /dev/null, standard output in
    // `outPath` and standard error in `errPath` (with the output if empty).
    // Returns its pid, or -1.
    pid_t spawnProgram (std::vector<std::string> args, const std::string& outPath, const std::string& errPath = {})
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errPath.empty())
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int err = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return err == 0 ? pid : -1;
    }

    // One scenario: collects what went wrong and prints its verdict.
    class Scenario
    {
    public:
        Scenario (std::string scenarioId, std::string scenarioTitle)
            : id (std::move (scenarioId)), title (std::move (scenarioTitle)) {}
        Scenario (char scenarioId, std::string scenarioTitle)
            : Scenario (std::string (1, scenarioId), std::move (scenarioTitle)) {}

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
            line ("%s %s %s%s", failures.empty() ? "PASS" : "FAIL", id.c_str(), title.c_str(), text.c_str());
            if (! failures.empty())
                ++failed;
            return failures.empty();
        }

    private:
        const std::string id, title;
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
            ::unlink (logPath.c_str());
            pid = spawnProgram ({ path, "--model", modelText, "--sw", sw, "--latency", std::to_string (latencyMs),
                                  "--name", ampName, "--log", logPath, "--verbose" },
                                outPath, errPath);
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
        pid_t processId() const { return pid; }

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

    // What aseqdump printed on the System Announce port: every announcement,
    // and of them those that open or let go one hardware port (its
    // subscriptions, and the starts and exits of the ports subscribed to it).
    // `total` is -1 when aseqdump could not run.
    struct Announcements
    {
        int total = -1, hardware = 0;
    };

    Announcements countAnnouncements (const std::string& directory, int seconds, const std::string& hardwareAddress)
    {
        const std::string out = directory + "/announce.txt";
        const pid_t pid = spawnProgram ({ "/bin/aseqdump", "-p", "0:1" }, out, "/dev/null");
        if (pid < 0)
            return {};

        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);

        std::ifstream in (out);
        std::vector<std::string> lines;
        std::string text;
        while (std::getline (in, text))
            if (text.find ("0:1") != std::string::npos && text.find ("0:1") < 6)
                lines.push_back (text);

        const std::regex subscription ("([0-9]+:[0-9]+) -> ([0-9]+:[0-9]+)");
        const std::regex startOrExit ("Port (start|exit) +([0-9]+:[0-9]+)");
        std::vector<std::string> subscribedPorts;
        std::smatch m;
        for (const auto& l : lines)
            if (std::regex_search (l, m, subscription) && (m[1] == hardwareAddress || m[2] == hardwareAddress))
                subscribedPorts.push_back (m[1] == hardwareAddress ? m[2] : m[1]);

        Announcements result;
        result.total = static_cast<int> (lines.size());
        for (const auto& l : lines)
            if ((std::regex_search (l, m, subscription) && (m[1] == hardwareAddress || m[2] == hardwareAddress))
                || (std::regex_search (l, m, startOrExit)
                    && std::find (subscribedPorts.begin(), subscribedPorts.end(), m[2].str()) != subscribedPorts.end()))
                ++result.hardware;
        return result;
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

    //==========================================================================
    // Scenarios n, o, q and r: the link beside a hardware MIDI port (the
    // kernel's serial MIDI driver on the guest's second UART; its far end is
    // voxmark-uart-amp on the host, which answers only once switched on), and
    // a port that goes and comes back under its identifier.

    // A program run to its end, its output in `outPath`: the exit status, or
    // -1 when it could not run or took longer than `timeoutMs`.
    int runTool (std::vector<std::string> args, const std::string& outPath, int timeoutMs)
    {
        const pid_t pid = spawnProgram (std::move (args), outPath);
        if (pid < 0)
            return -1;

        int status = 0;
        if (! waitSlowly ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, timeoutMs))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -1;
        }
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    }

    std::string oneLine (std::string text)
    {
        std::replace (text.begin(), text.end(), '\n', ' ');
        while (! text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    // A program that runs until stopped (amidi holding a device).
    class Background
    {
    public:
        Background (std::vector<std::string> args, const std::string& outPath)
            : pid (spawnProgram (std::move (args), outPath))
        {
        }

        ~Background()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);
                ::waitpid (pid, nullptr, 0);
            }
        }

        bool running() const
        {
            int status = 0;
            return pid > 0 && ::waitpid (pid, &status, WNOHANG) == 0;
        }

    private:
        pid_t pid = -1;
    };

    // The link's trace, collected from its thread, with the time of each line.
    class TraceLog
    {
    public:
        using Clock = std::chrono::steady_clock;

        MidiInterfaceClass::Trace function()
        {
            return [this] (const juce::String& text) {
                const auto now = Clock::now();
                const std::lock_guard<std::mutex> sl (lock);
                lines.push_back (text.toStdString());
                times.push_back (now);
            };
        }

        // When the first line from `from` on that matches was traced, if any.
        bool timeOfFirst (const std::string& pattern, Clock::time_point& when, size_t from = 0) const
        {
            const std::regex re (pattern);
            const std::lock_guard<std::mutex> sl (lock);
            for (size_t i = from; i < lines.size(); ++i)
                if (std::regex_search (lines[i], re))
                {
                    when = times[i];
                    return true;
                }
            return false;
        }

        std::vector<std::string> matching (const std::string& pattern) const
        {
            const std::regex re (pattern);
            const std::lock_guard<std::mutex> sl (lock);
            std::vector<std::string> found;
            for (const auto& l : lines)
                if (std::regex_search (l, re))
                    found.push_back (l);
            return found;
        }

        size_t size() const
        {
            const std::lock_guard<std::mutex> sl (lock);
            return lines.size();
        }

        std::vector<std::string> all() const
        {
            const std::lock_guard<std::mutex> sl (lock);
            return lines;
        }

    private:
        mutable std::mutex lock;
        std::vector<std::string> lines;
        std::vector<Clock::time_point> times;
    };

    // A round of the search as the trace tells it: the positions of the
    // outputs asked and of the inputs heard, in the lists of that moment.
    struct Round
    {
        std::vector<int> outputs, inputs;

        bool asks (int index) const { return std::find (outputs.begin(), outputs.end(), index) != outputs.end(); }
        bool hears (int index) const { return std::find (inputs.begin(), inputs.end(), index) != inputs.end(); }
    };

    bool parseRound (const std::string& text, Round& round)
    {
        static const std::regex re ("^round: requests on outputs ([0-9, ]+); listening on inputs ([0-9, ]+|none)$");
        std::smatch m;
        if (! std::regex_search (text, m, re))
            return false;

        const auto numbers = [] (const std::string& list) {
            std::vector<int> result;
            std::istringstream in (list);
            std::string item;
            while (std::getline (in, item, ','))
                if (item.find_first_of ("0123456789") != std::string::npos)
                    result.push_back (std::stoi (item));
            return result;
        };
        round = { numbers (m[1]), numbers (m[2]) };
        return true;
    }

    // The rounds among trace lines from `from` on.
    std::vector<Round> roundsIn (const std::vector<std::string>& lines, size_t from = 0)
    {
        std::vector<Round> rounds;
        Round r;
        for (size_t i = from; i < lines.size(); ++i)
            if (parseRound (lines[i], r))
                rounds.push_back (r);
        return rounds;
    }

    // The position of the first port whose name contains `name` in a traced
    // list such as `inputs: 0 "Midi Through Port-0" [14-0], 1 ...`, or -1.
    int indexInTracedList (const std::string& list, const std::string& name)
    {
        static const std::regex item ("([0-9]+) \"([^\"]*)\" \\[");
        for (std::sregex_iterator it (list.begin(), list.end(), item), end; it != end; ++it)
            if ((*it)[2].str().find (name) != std::string::npos)
                return std::stoi ((*it)[1].str());
        return -1;
    }

    std::string joined (const std::vector<int>& indexes)
    {
        std::string s;
        for (const int i : indexes)
            s += (s.empty() ? "" : ", ") + std::to_string (i);
        return s.empty() ? "none" : s;
    }

    // A sequencer client with several duplex ports, as a studio's interfaces
    // and programs add up.
    class ManyPorts
    {
    public:
        ManyPorts (const char* name, int count)
        {
            if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            {
                seq = nullptr;
                return;
            }
            snd_seq_set_client_name (seq, name);
            for (int i = 0; i < count; ++i)
                made += snd_seq_create_simple_port (seq, (std::string (name) + " " + std::to_string (i + 1)).c_str(),
                                                    SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                        | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION) >= 0 ? 1 : 0;
        }

        ~ManyPorts()
        {
            if (seq != nullptr)
                snd_seq_close (seq);
        }

        int made = 0;

    private:
        snd_seq_t* seq = nullptr;
    };

    // The sound card of a sequencer client ("hw:N,0" for amidi), -1 if none.
    int cardOfClient (int client)
    {
        snd_seq_t* seq = nullptr;
        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            return -1;
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca (&info);
        const int card = snd_seq_get_any_client_info (seq, client, info) == 0 ? snd_seq_client_info_get_card (info) : -1;
        snd_seq_close (seq);
        return card;
    }

    // The client number of the named client in /proc/asound/seq/clients
    // (read there, so that no listing of the port system runs).
    int clientNumberOf (const std::string& name)
    {
        std::istringstream in (readFile ("/proc/asound/seq/clients"));
        std::string text;
        while (std::getline (in, text))
            if (text.rfind ("Client ", 0) == 0 && text.find ("\"" + name + "\"") != std::string::npos)
                return std::atoi (text.c_str() + 7);
        return -1;
    }

    // `aconnect -l`'s block of one client, printed as witness lines; also
    // returned, to look for its connections.
    std::string aconnectBlock (char id, int client, const std::string& workDir)
    {
        const std::string out = workDir + "/aconnect.txt";
        runTool ({ "/bin/aconnect", "-l" }, out, 5000);
        std::istringstream in (readFile (out));
        std::string text, block;
        bool inside = false;
        while (std::getline (in, text))
        {
            if (text.rfind ("client ", 0) == 0)
                inside = std::atoi (text.c_str() + 7) == client;
            if (inside)
            {
                line ("INFO %c aconnect -l: %s", id, text.c_str());
                block += text + "\n";
            }
        }
        return block;
    }

    // The hardware MIDI port in the lists: its identifier, input index and card.
    struct HardwarePort
    {
        juce::String identifier;
        int inputIndex = -1, client = -1, card = -1;
        std::string device() const { return "hw:" + std::to_string (card) + ",0"; }
    };

    HardwarePort findHardwarePort (MidiPortSystem& ports)
    {
        HardwarePort h;
        const auto inputs = ports.getInputs();
        h.inputIndex = indexOfName (inputs, "Serial MIDI");
        if (h.inputIndex >= 0)
        {
            h.identifier = inputs.getReference (h.inputIndex).identifier;
            h.client = h.identifier.upToFirstOccurrenceOf ("-", false, false).getIntValue();
            h.card = cardOfClient (h.client);
        }
        return h;
    }

    // Switches the amplifier behind the hardware port on or off (see
    // uart-amp.cpp); amidi writes to the raw device.
    int switchUartAmp (const HardwarePort& h, bool on, const std::string& workDir)
    {
        return runTool ({ "/bin/amidi", "-p", h.device(), "-S", on ? "F07D0001F7" : "F07D0000F7" },
                        workDir + "/amidi-switch.txt", 10000);
    }

    std::string hexAll (const Bytes& b)
    {
        return hex (b, b.size());
    }

    struct Context
    {
        const std::string& ampPath;
        const std::string& workDir;
        int& failed;
    };

    bool waitConnected (MidiInterfaceClass& link, int timeoutMs)
    {
        return waitSlowly ([&] { return link.IsConnected(); }, timeoutMs, 20);
    }

    void scenarioHardwarePortFreeWhileConnected (Context& c)
    {
        Scenario s ('n', "connected to an amplifier on the sequencer: the hardware MIDI port it listened to is free for amidi");
        JuceMidiPortSystem ports;
        const auto h = findHardwarePort (ports);
        AmpProcess amp (c.ampPath, c.workDir, "ampn");
        if (s.expect (h.card >= 0, "no hardware MIDI port with a card") && s.expect (amp.start (0x74, 2000), "cannot start the amplifier"))
        {
            TraceLog trace;
            auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
            link->setTrace (trace.function());
            link->findDeviceThread (g_ModelIDs);
            const bool connectedNow = waitConnected (*link, 60000);
            s.expect (connectedNow, "not connected within 60 s");
            const auto rounds = roundsIn (trace.all());
            const auto heard = std::count_if (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.hears (h.inputIndex); });
            s.expect (heard > 0, "the hardware port's input " + std::to_string (h.inputIndex) + " was listened to in none of "
                                 + std::to_string (rounds.size()) + " rounds");
            std::this_thread::sleep_for (std::chrono::milliseconds (500));

            const std::string out = c.workDir + "/amidi-n.txt";
            const int status = runTool ({ "/bin/amidi", "-p", h.device(), "-S", "F07D0002F7", "-d", "-t", "1" }, out, 15000);
            const std::string said = oneLine (readFile (out));
            s.expect (status == 0 && said.find ("busy") == std::string::npos,
                      "amidi -p " + h.device() + " (in and out): exit " + std::to_string (status) + ", \"" + said + "\"");
            line ("EXPECT n F07D0002F7 amidi's message, sent while the link was connected");

            const auto block = aconnectBlock ('n', h.client, c.workDir);
            s.expect (block.find ("Connect") == std::string::npos, "the hardware port still has a connection");
            s.note ("the hardware port [" + h.identifier.toStdString() + "] listened to in " + std::to_string (heard) + " of "
                    + std::to_string (rounds.size()) + " rounds while searching; once connected, amidi -p " + h.device() + " exit " + std::to_string (status)
                    + (said.empty() ? "" : " (\"" + said + "\")") + ", no connection left on it");
            link.reset();
        }
        amp.stop();
        s.finish (c.failed);
    }

    void scenarioHardwarePortHeld (Context& c)
    {
        Scenario s ('o', "the hardware MIDI port's input held by amidi: the link says which port and why, and never listens to it");
        JuceMidiPortSystem ports;
        const auto h = findHardwarePort (ports);
        AmpProcess amp (c.ampPath, c.workDir, "ampo");
        if (s.expect (h.card >= 0, "no hardware MIDI port with a card") && s.expect (amp.start (0x74, 2000), "cannot start the amplifier"))
        {
            Background holder ({ "/bin/amidi", "-p", h.device(), "-d" }, c.workDir + "/amidi-o.txt");
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            s.expect (holder.running(), "amidi could not hold " + h.device() + ": " + oneLine (readFile (c.workDir + "/amidi-o.txt")));

            TraceLog trace;
            auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
            link->setTrace (trace.function());
            link->findDeviceThread (g_ModelIDs);
            const bool connectedNow = waitConnected (*link, 60000);
            s.expect (connectedNow, "not connected to the amplifier within 60 s");
            const std::string index = std::to_string (h.inputIndex);
            const auto said = trace.matching ("^cannot open input " + index + " \"Serial MIDI[^\"]*\" \\[" + h.identifier.toStdString()
                                              + "\\]: the sequencer refused the connection; another program may be using the device$");
            const auto rounds = roundsIn (trace.all());
            const auto heard = std::count_if (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.hears (h.inputIndex); });
            s.expect (! said.empty(), "the trace does not say that input " + index + " cannot be opened, and why");
            s.expect (! rounds.empty(), "no round of requests");
            s.expect (heard == 0, "listened to in " + std::to_string (heard) + " rounds as if it worked");
            s.expect (! trace.matching ("^pair chosen: .*\"" + std::string (ampName) + "\".*\"" + ampName + "\"$").empty(),
                      "the pair is not the amplifier's");
            const auto block = aconnectBlock ('o', h.client, c.workDir);
            s.note ((said.empty() ? std::string ("nothing said") : "said once: \"" + said.front() + "\"") + "; "
                    + "listened to in " + std::to_string (heard) + " of " + std::to_string (rounds.size())
                    + " rounds (inputs " + (rounds.empty() ? std::string ("none") : joined (rounds.front().inputs))
                    + " heard); then connected to the amplifier");
            link.reset();
        }
        amp.stop();
        s.finish (c.failed);
    }

    void scenarioAmplifierBehindHardwarePort (Context& c)
    {
        Scenario s ('q', "amplifier behind the hardware MIDI port: found, the preset arrives byte-identical");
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
                const auto t = std::chrono::steady_clock::now();
                link->findDeviceThread (g_ModelIDs);
                const bool connectedNow = waitConnected (*link, 60000);
                const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count();
                const auto pair = trace.matching ("^pair chosen: ");
                s.expect (connectedNow, "not connected within 60 s");
                s.expect (! pair.empty() && pair.back().find ("\"Serial MIDI") != std::string::npos
                              && pair.back().find ("\"Serial MIDI") != pair.back().rfind ("\"Serial MIDI"),
                          "the pair is not the hardware port's: " + (pair.empty() ? std::string ("none") : pair.back()));
                if (connectedNow)
                {
                    const PresetClass preset;
                    BasicSysexProtocolClass protocol (link.get(), &preset);
                    s.expect (uploadAndWait (protocol), "upload did not finish");
                    s.expect (protocol.WasDelivered(), "the upload is not done");
                    line ("EXPECT q %s the embedded preset for model 0x74", hexAll (embeddedPresetFor (0x74)).c_str());
                }
                s.note ("connected after " + fixed (ms, 0) + " ms: " + (pair.empty() ? std::string() : pair.back())
                        + "; the host checks what arrived (q-uart)");
                link.reset();
            }
        }
        // Off again once nothing of the port system is open.
        if (h.card >= 0)
            s.expect (switchUartAmp (h, false, c.workDir) == 0, "cannot switch the amplifier off through amidi");
        s.finish (c.failed);
    }

    void scenarioPowerCycleWhileSearching (Context& c)
    {
        Scenario s ('r', "amplifier power-cycled between a round's requests and the next round, in a long port list: found again under its old identifier");
        JuceMidiPortSystem ports;
        auto first = std::make_unique<AmpProcess> (c.ampPath, c.workDir, "ampr1");
        AmpProcess second (c.ampPath, c.workDir, "ampr2");
        // It answers later than the power cycle comes: asked in the first
        // round, it never answers it.
        s.expect (first->start (0x74, 2000, 1500), "cannot start the amplifier");
        s.expect (waitSlowly ([&] { return clientNumberOf (ampName) >= 0; }, 10000, 50), "the amplifier's client never appeared");
        const int before = clientNumberOf (ampName);
        // Listed after the amplifier: a round holds 13 inputs open and hears them all.
        ManyPorts studio ("Studio", 8);
        s.expect (studio.made == 8, "made " + std::to_string (studio.made) + " of 8 extra ports");
        // The client appears before its port: wait until the listing has it.
        auto outputs = ports.getOutputs();
        auto inputs = ports.getInputs();
        s.expect (waitSlowly ([&] {
                      outputs = ports.getOutputs();
                      inputs = ports.getInputs();
                      return indexOfName (outputs, ampName) >= 0 && indexOfName (inputs, ampName) >= 0;
                  }, 10000, 50),
                  "the amplifier's ports were never listed");
        const int ampOutput = indexOfName (outputs, ampName);
        const int ampInput = indexOfName (inputs, ampName);

        TraceLog trace;
        auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
        link->setTrace (trace.function());
        link->findDeviceThread (g_ModelIDs);

        // The first round's requests have reached the amplifier: it goes and
        // comes back before it answers, and before the next round is due.
        const bool asked = waitSlowly ([&] {
            return ! roundsIn (trace.all()).empty() && ! withCommand (first->log(), 0, SysexFrame::cmdSwVersionRequest).empty();
        }, 30000, 5);
        auto roundAt = std::chrono::steady_clock::now();
        trace.timeOfFirst ("^round: ", roundAt);
        const auto roundsBefore = roundsIn (trace.all());
        s.expect (asked, "no round's request reached the amplifier");
        s.expect (roundsBefore.size() == 1, std::to_string (roundsBefore.size()) + " rounds before the power cycle, not 1");
        s.expect (! roundsBefore.empty() && roundsBefore.front().asks (ampOutput) && roundsBefore.front().hears (ampInput),
                  "the first round did not ask the amplifier's output " + std::to_string (ampOutput) + " and hear its input "
                  + std::to_string (ampInput));
        s.expect (! link->IsConnected(), "connected before the power cycle");
        const auto t = std::chrono::steady_clock::now();
        first->stop();
        first.reset();
        s.expect (second.start (0x74, 2001), "cannot start the amplifier again");
        s.expect (waitSlowly ([&] { return clientNumberOf (ampName) >= 0; }, 10000, 5), "the amplifier did not come back");
        const auto backAt = std::chrono::steady_clock::now();
        const double cycleMs = std::chrono::duration<double, std::milli> (backAt - t).count();
        const double sinceRoundMs = std::chrono::duration<double, std::milli> (backAt - roundAt).count();
        const int after = clientNumberOf (ampName);
        s.expect (after == before, "the amplifier came back as client " + std::to_string (after) + ", not "
                                   + std::to_string (before) + ": its identifier changed");
        s.expect (sinceRoundMs < LinkTiming::requestRepeatMs,
                  "back " + fixed (sinceRoundMs, 0) + " ms after the round, when the next round was due");

        const auto back = std::chrono::steady_clock::now();
        const bool found = waitSlowly ([&] { return link->IsConnected() && link->getDeviceSwSvnNo() == 2001; }, 45000, 20);
        const double foundMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - back).count();
        s.expect (found, "not found again within 45 s (connected " + std::string (link->IsConnected() ? "yes" : "no")
                         + ", software number " + std::to_string (link->getDeviceSwSvnNo()) + ")");
        if (found)
        {
            const size_t logged = second.log().size();
            link->TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0);
            s.expect (waitSlowly ([&] { return ! withCommand (second.log(), logged, SysexFrame::cmdAbToggle).empty(); }, 5000),
                      "connected, but a toggle sent on the pair did not reach the amplifier");
        }
        // Whether a listing happened to fall while the port was gone.
        const auto lists = trace.matching ("^inputs: ");
        const bool seenGone = std::any_of (lists.begin(), lists.end(),
                                           [] (const std::string& l) { return l.find (ampName) == std::string::npos; });
        s.note ("amplifier output " + std::to_string (ampOutput) + ", input " + std::to_string (ampInput) + " of "
                + std::to_string (inputs.size()) + ", client " + std::to_string (before) + " before and after; asked in the first round, gone and back in "
                + fixed (cycleMs, 0) + " ms, " + fixed (sinceRoundMs, 0) + " ms after that round; "
                + (seenGone ? "a listing saw it gone" : "no listing saw it gone") + "; found again "
                + fixed (foundMs, 0) + " ms after its return");
        link.reset();
        second.stop();
        s.finish (c.failed);
    }

    void scenarioSuspended (Context& c)
    {
        Scenario s ('s', "the program stopped (as in a suspend) while the amplifier went and came back amid 3000 announcements: found again, the preset reaches the new one");
        JuceMidiPortSystem ports;
        AmpProcess first (c.ampPath, c.workDir, "amps1");
        const std::string secondLog = c.workDir + "/amps2.log", secondPid = c.workDir + "/amps2.pid";
        ::unlink (secondLog.c_str());
        if (s.expect (first.start (0x74, 2000), "cannot start the amplifier"))
        {
            auto link = std::make_unique<MidiInterfaceClass> (true, true, ports);
            link->findDeviceThread (g_ModelIDs);
            s.expect (waitConnected (*link, 60000), "not connected within 60 s");
            const int before = clientNumberOf (ampName);

            // A helper stops this whole process, lets the amplifier go, makes
            // more announcements than the sequencer queues for a client that
            // does not read, starts the amplifier again (another process, the
            // same client number), then lets this process go on. What went
            // is then known only from the subscriptions.
            const std::string client = "grep -q '^Client.*\"" + std::string (ampName) + "\"' /proc/asound/seq/clients";
            const std::string script =
                "kill -STOP $1; kill $2; "
                "while " + client + "; do sleep 0.05; done; "
                "/bin/voxmark-alsa-vm-test --flood 1500; "
                "/bin/voxmark-virtual-amp --model 0x74 --sw 2001 --name \"" + ampName + "\" --log " + secondLog
                + " </dev/null >/dev/null 2>&1 & echo $! >" + secondPid + "; "
                "until " + client + "; do sleep 0.05; done; "
                "sleep 0.5; kill -CONT $1";
            const auto t = std::chrono::steady_clock::now();
            const int status = runTool ({ "/bin/sh", "-c", script, "sh", std::to_string (::getpid()),
                                          std::to_string (first.processId()) }, c.workDir + "/suspend.txt", 30000);
            const double stoppedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count();
            s.expect (status == 0, "the helper failed: exit " + std::to_string (status) + " " + oneLine (readFile (c.workDir + "/suspend.txt")));
            const int after = clientNumberOf (ampName);
            s.expect (after == before, "the amplifier came back as client " + std::to_string (after) + ", not " + std::to_string (before));

            const auto back = std::chrono::steady_clock::now();
            const bool found = waitSlowly ([&] { return link->IsConnected() && link->getDeviceSwSvnNo() == 2001; }, 30000, 20);
            const double foundMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - back).count();
            s.expect (found, "the new amplifier (software number 2001) not found within 30 s; software number "
                             + std::to_string (link->getDeviceSwSvnNo()));

            const PresetClass preset;
            BasicSysexProtocolClass protocol (link.get(), &preset);
            s.expect (uploadAndWait (protocol), "upload did not finish");
            std::vector<Received> presets;
            waitSlowly ([&] { presets = withCommand (readLog (secondLog), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 5000);
            const bool arrived = presets.size() == 1 && presets[0].bytes == embeddedPresetFor (0x74);
            s.expect (arrived, std::string ("the new amplifier has no preset") + (protocol.WasDelivered() ? ", yet the upload is done" : ""));
            s.note ("stopped " + fixed (stoppedMs, 0) + " ms, client " + std::to_string (before) + " before and after; found again "
                    + fixed (foundMs, 0) + " ms after; upload " + (protocol.WasDelivered() ? "done" : "not done")
                    + ", preset " + (arrived ? "received" : "missing"));
            link.reset();
        }
        first.stop();
        const int pid = std::atoi (readFile (secondPid).c_str());
        if (pid > 0)
            ::kill (pid, SIGTERM);
        s.finish (c.failed);
    }

    //==========================================================================
    // Scenarios usb1 to usb7: the amplifier as a real USB-MIDI device. In the
    // guest a gadget on the dummy host-and-device controller pair is
    // enumerated by the kernel's USB audio driver as "RX370 Amp MIDI 1";
    // behind the gadget's raw MIDI device, amidi -d records what crossed USB
    // and voxmark-virtual-amp answers (usb-gadget.sh).

    constexpr const char* usbPortName = "RX370 Amp MIDI 1";
    constexpr const char* usbClientName = "RX370 Amp";

    class UsbAmplifier
    {
    public:
        explicit UsbAmplifier (std::string directory) : workDir (std::move (directory))
        {
            const std::string out = workDir + "/usb-port.txt";
            if (runTool ({ "/bin/sh", script, "port" }, out, 10000) == 0)
                portPath = oneLine (readFile (out));
        }

        // A command of usb-gadget.sh (on, off, amp); 0 when it worked.
        int gadget (std::vector<std::string> args)
        {
            args.insert (args.begin(), { "/bin/sh", script });
            return runTool (std::move (args), workDir + "/usb-gadget.txt", 20000);
        }

        std::string gadgetSaid() const { return oneLine (readFile (workDir + "/usb-gadget.txt")); }

        // The cable, plugged or pulled: the host's hub port enabled or
        // disabled, written here so that the moment is known.
        bool cable (bool plugged)
        {
            const int fd = ::open ((portPath + "/disable").c_str(), O_WRONLY);
            if (fd < 0)
                return false;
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
            const std::string text = readFile (witnessPath);
            std::vector<Received> messages;
            Bytes current;
            bool inside = false;
            int high = -1;
            for (size_t i = std::min (from, text.size()); i < text.size(); ++i)
            {
                const int digit = std::isxdigit (static_cast<unsigned char> (text[i]))
                                ? std::stoi (std::string (1, text[i]), nullptr, 16) : -1;
                if (digit < 0 || high < 0)
                {
                    high = digit;
                    continue;
                }
                const auto b = static_cast<unsigned char> (high * 16 + digit);
                high = -1;
                if (b == SysexFrame::start)
                {
                    current.assign (1, b);
                    inside = true;
                }
                else if (inside && b < 0xF8)
                {
                    current.push_back (b);
                    if (b == SysexFrame::end)
                        messages.push_back ({ 0.0, current, 1 });
                    inside = b < 0x80;
                }
            }
            return messages;
        }

    private:
        static constexpr const char* script = "/usb-gadget.sh";
        static constexpr const char* witnessPath = "/tmp/usb-witness.txt";
        const std::string workDir;
        std::string portPath;
    };

    double msSince (std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count();
    }

    size_t requestsFor (const std::vector<Received>& messages, unsigned char model)
    {
        return static_cast<size_t> (std::count_if (messages.begin(), messages.end(), [&] (const Received& r) {
            return SysexFrame::isSwRequest (r.bytes.data(), r.bytes.size()) && r.bytes[SysexFrame::modelPos] == model;
        }));
    }

    bool pairIsUsb (const TraceLog& trace, std::string& pair)
    {
        const auto chosen = trace.matching ("^pair chosen: ");
        pair = chosen.empty() ? std::string ("none") : chosen.back();
        const auto first = pair.find (usbPortName);
        return first != std::string::npos && pair.find (usbPortName, first + 1) != std::string::npos;
    }

    // The data of upload frames joined, if each is well formed and numbered
    // k of `count` in order.
    bool joinFrames (const std::vector<Received>& frames, int count, Bytes& joined)
    {
        joined.clear();
        for (size_t k = 0; k < frames.size(); ++k)
        {
            const Bytes& f = frames[k].bytes;
            if (f.size() < static_cast<size_t> (SysexFrame::overhead + 3) || f.back() != SysexFrame::end)
                return false;
            Bytes unpacked (f.size());
            unpacked.resize (static_cast<size_t> (Drv8x7Unpack (unpacked.data(), f.data() + SysexFrame::payloadPos,
                                                                static_cast<int> (f.size()) - SysexFrame::overhead)));
            if (unpacked.size() < 2 || unpacked[0] != k + 1 || unpacked[1] != count)
                return false;
            joined.insert (joined.end(), unpacked.begin() + 2, unpacked.end());
        }
        return true;
    }

    Bytes framePathData (size_t size)
    {
        Bytes data (size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char> (i * 37 + 11);
        return data;
    }

    int usbScenarios (const std::string& workDir)
    {
        int failed = 0;
        UsbAmplifier usb (workDir);
        JuceMidiPortSystem ports;
        const Bytes embedded = embeddedPresetFor (0x74);
        const Bytes frameData = framePathData (1024);
        const TestPreset framePreset (TestPreset::messageFor (frameData));
        // 64 frames: the cable can be pulled well before the last.
        const TestPreset longPreset (TestPreset::messageFor (framePathData (4096)));

        // The embedded preset through the link: Done, and the message crossed
        // once, byte for byte. Returns the time from Upload() to the end.
        const auto uploadEmbedded = [&] (Scenario& s, MidiInterfaceClass& link, const std::string& which) {
            const PresetClass preset;
            BasicSysexProtocolClass protocol (&link, &preset);
            const size_t from = usb.mark();
            const auto t = std::chrono::steady_clock::now();
            s.expect (uploadAndWait (protocol), which + ": the upload did not finish");
            const double ms = msSince (t);
            s.expect (protocol.WasDelivered(), which + ": not Done");
            std::vector<Received> presets;
            waitSlowly ([&] { presets = withCommand (usb.crossed (from), 0, SysexFrame::cmdPresetMessage); return ! presets.empty(); }, 5000, 20);
            s.expect (presets.size() == 1 && presets[0].bytes == embedded,
                      which + ": " + std::to_string (presets.size()) + " preset messages crossed USB"
                      + (presets.empty() ? std::string() : ", the first " + std::to_string (presets[0].bytes.size()) + " bytes "
                                                           + hex (presets[0].bytes) + (presets[0].bytes == embedded ? ", identical" : ", not the embedded preset")));
            return ms;
        };

        std::unique_ptr<MidiInterfaceClass> link;
        TraceLog trace;

        {
            Scenario s ("usb1", "USB-MIDI amplifier plugged in: listed among Midi Through, VirMIDI and serial ports, the gadget's own card not; found");
            s.expect (usb.hasPort(), "no hub port of the dummy host controller");
            const auto t = std::chrono::steady_clock::now();
            s.expect (usb.cable (true), "cannot plug the cable");
            juce::Array<juce::MidiDeviceInfo> outputs, inputs;
            const bool listed = waitSlowly ([&] {
                outputs = ports.getOutputs();
                inputs = ports.getInputs();
                return indexOfName (outputs, usbPortName) >= 0 && indexOfName (inputs, usbPortName) >= 0;
            }, 20000, 50);
            const double listedMs = msSince (t);
            line ("INFO usb1 outputs %s", describe (outputs).c_str());
            line ("INFO usb1 inputs %s", describe (inputs).c_str());
            const int usbOutput = indexOfName (outputs, usbPortName);
            s.expect (listed, "the USB port never appeared in both lists");
            s.expect (indexOfName (outputs, "Midi Through") == 0, "Midi Through is not output 0");
            s.expect (countNames (outputs, "VirMIDI") >= 2 && indexOfName (outputs, "Serial MIDI") >= 0,
                      "the VirMIDI and serial ports are not all listed");
            for (const char* gadgetName : { "f_midi", "Gadget" })
                s.expect (indexOfName (outputs, gadgetName) < 0 && indexOfName (inputs, gadgetName) < 0,
                          std::string ("the gadget's own card is listed (\"") + gadgetName + "\")");

            const size_t from = usb.mark();
            link = std::make_unique<MidiInterfaceClass> (true, true, ports);
            link->setTrace (trace.function());
            const auto started = std::chrono::steady_clock::now();
            link->findDeviceThread (g_ModelIDs);
            const bool found = waitConnected (*link, 60000);
            const double foundMs = msSince (started);
            std::string pair;
            s.expect (found, "not connected within 60 s");
            s.expect (pairIsUsb (trace, pair), "the pair is not the USB port's: " + pair);
            const auto rounds = roundsIn (trace.all());
            s.expect (std::any_of (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.asks (0) && r.asks (usbOutput); }),
                      "no round asked both Midi Through and the USB port");
            const size_t requests = requestsFor (usb.crossed (from), 0x74);
            s.expect (requests >= 1, "no software-number request crossed USB");
            s.note ("listed " + fixed (listedMs, 0) + " ms after the plug as output " + std::to_string (usbOutput) + " of "
                    + std::to_string (outputs.size()) + "; found " + fixed (foundMs, 0) + " ms after the link started, in "
                    + std::to_string (rounds.size()) + " rounds; " + std::to_string (requests) + " requests crossed USB");
            s.finish (failed);
        }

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
            const auto t = std::chrono::steady_clock::now();
            s.expect (uploadAndWait (protocol), "frame path: the upload did not finish");
            const double framesMs = msSince (t);
            s.expect (protocol.WasDelivered(), "frame path: not Done");
            std::vector<Received> frames;
            waitSlowly ([&] { frames = withCommand (usb.crossed (from), 0, SysexFrame::cmdUploadFrame); return frames.size() >= 16; }, 5000, 20);
            Bytes joined;
            s.expect (frames.size() == 16, "frame path: " + std::to_string (frames.size()) + " frames crossed USB, expected 16");
            s.expect (joinFrames (frames, 16, joined) && joined == frameData, "frame path: the frames' data differs from the preset's");
            s.note ("upload to Done " + fixed (ms, 0) + " ms, " + std::to_string (embedded.size())
                    + " bytes identical at the gadget; frame path " + fixed (framesMs, 0) + " ms, 16 frames, data identical");
        });

        withUsbLink ("usb3", "A/B toggle crosses USB", [&] (Scenario& s)
        {
            const PresetClass preset;
            BasicSysexProtocolClass protocol (link.get(), &preset);
            const size_t from = usb.mark();
            protocol.Undo();
            std::vector<Received> toggles;
            waitSlowly ([&] { toggles = withCommand (usb.crossed (from), 0, SysexFrame::cmdAbToggle); return ! toggles.empty(); }, 5000, 20);
            const Bytes expected { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1],
                                   SysexFrame::manufacturerId[2], 0x00, 0x74, 0x16, 0xF7 };
            if (s.expect (toggles.size() == 1, std::to_string (toggles.size()) + " toggles crossed USB, expected 1"))
                s.expect (toggles[0].bytes == expected, "crossed " + hexAll (toggles[0].bytes));
            s.note (hexAll (expected));
        });

        // Pulls the cable when `due` says, during an upload of `preset`;
        // the upload must end, not Done, and the link must say so; then the
        // cable goes back and the link must find the amplifier again and
        // deliver the embedded preset.
        const auto pullDuringUpload = [&] (Scenario& s, const PresetBaseClass& preset, auto due, std::string& figures) {
            BasicSysexProtocolClass protocol (link.get(), &preset);
            const int serial = link->getConnectionSerial();
            const size_t from = usb.mark();
            protocol.Upload();
            const auto uploadAt = std::chrono::steady_clock::now();
            const bool dueNow = waitSlowly ([&] { return due (usb.crossed (from)); }, 10000, 2);
            const double dueMs = msSince (uploadAt);
            const auto pulledAt = std::chrono::steady_clock::now();
            s.expect (usb.cable (false), "cannot pull the cable");
            const bool noticed = waitSlowly ([&] { return ! link->IsConnected(); }, 15000, 2);
            const double noticedMs = msSince (pulledAt);
            const bool ended = waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                                     && ! protocol.isThreadRunning(); }, 30000);
            const double endedMs = msSince (pulledAt);
            s.expect (dueNow, "the moment to pull the cable never came");
            s.expect (noticed, "still connected 15 s after the cable was pulled");
            s.expect (ended, "the upload is stuck 30 s after the cable was pulled");
            s.expect (! protocol.WasDelivered(), "Done, with the cable pulled");
            const auto crossed = usb.crossed (from);

            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            const auto pluggedAt = std::chrono::steady_clock::now();
            s.expect (usb.cable (true), "cannot plug the cable back");
            const bool again = waitSlowly ([&] { return link->IsConnected() && link->getConnectionSerial() != serial; }, 60000, 20);
            const double againMs = msSince (pluggedAt);
            double doneMs = 0.0;
            if (s.expect (again, "not found again within 60 s of plugging the cable back"))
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
            const auto crossed = pullDuringUpload (s, longPreset, [] (const std::vector<Received>& m) {
                return withCommand (m, 0, SysexFrame::cmdUploadFrame).size() >= 4;
            }, figures);
            const size_t frames = withCommand (crossed, 0, SysexFrame::cmdUploadFrame).size();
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
                for (size_t i = 0; i < m.size(); ++i)
                    if (withCommand ({ m[i] }, 0, SysexFrame::cmdPresetMessage).size() == 1)
                        return requestsFor ({ m.begin() + static_cast<std::ptrdiff_t> (i), m.end() }, 0x74) > 0;
                return false;
            }, figures);
            const auto presets = withCommand (crossed, 0, SysexFrame::cmdPresetMessage);
            s.expect (presets.size() == 1 && presets[0].bytes == embedded, "the preset did not cross whole before the pull");
            s.note ("the preset crossed whole, then the request; " + figures);
        });
        link.reset();

        {
            // The stand-in answers only after a minute, so the first round's
            // request is open when the amplifier goes, however long the power
            // cycle takes; it comes back as another (software number 2001,
            // answering at once) under the same client number.
            Scenario s ("usb6", "USB amplifier powered off and on inside one search: found again, Done");
            s.expect (usb.gadget ({ "amp", "--latency", "60000" }) == 0, "cannot restart the stand-in: " + usb.gadgetSaid());
            const int before = clientNumberOf (usbClientName);
            TraceLog searchTrace;
            const size_t from = usb.mark();
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            l->setTrace (searchTrace.function());
            l->findDeviceThread (g_ModelIDs);
            const bool asked = waitSlowly ([&] {
                return ! roundsIn (searchTrace.all()).empty() && requestsFor (usb.crossed (from), 0x74) > 0;
            }, 30000, 5);
            // Read at their moment: once the amplifier is back the link may
            // rightly find it at any time.
            const size_t roundsBefore = roundsIn (searchTrace.all()).size();
            s.expect (asked, "no round's request crossed USB");
            s.expect (roundsBefore == 1, std::to_string (roundsBefore) + " rounds when the first request crossed USB, not 1");
            s.expect (! l->IsConnected(), "connected before the power cycle");
            const auto offAt = std::chrono::steady_clock::now();
            s.expect (usb.gadget ({ "off" }) == 0, "power-off failed: " + usb.gadgetSaid());
            s.expect (usb.gadget ({ "on", "--sw", "2001" }) == 0, "power-on failed: " + usb.gadgetSaid());
            const double cycleMs = msSince (offAt);
            const auto onAt = std::chrono::steady_clock::now();
            const bool back = waitSlowly ([&] { return clientNumberOf (usbClientName) >= 0; }, 20000, 20);
            const int after = clientNumberOf (usbClientName);
            s.expect (back && after == before, "the USB client came back as " + std::to_string (after) + ", not " + std::to_string (before));
            s.expect (searchTrace.matching ("software number 2000$").empty(), "the amplifier answered before it went");
            const bool found = waitSlowly ([&] { return l->IsConnected() && l->getDeviceSwSvnNo() == 2001; }, 60000, 20);
            const double foundMs = msSince (onAt);
            std::string pair;
            double doneMs = 0.0;
            s.expect (found, "the amplifier (software number 2001) not found within 60 s of the power-on; software number "
                             + std::to_string (l->getDeviceSwSvnNo()));
            if (found)
            {
                s.expect (pairIsUsb (searchTrace, pair), "the pair is not the USB port's: " + pair);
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
            s.expect (usb.cable (false), "cannot pull the cable");
            const size_t from = usb.mark();
            TraceLog lateTrace;
            auto l = std::make_unique<MidiInterfaceClass> (true, true, ports);
            l->setTrace (lateTrace.function());
            l->findDeviceThread (g_ModelIDs);
            const bool searching = waitSlowly ([&] { return roundsIn (lateTrace.all()).size() >= 2; }, 30000, 20);
            const auto listsBefore = lateTrace.matching ("^outputs: ");
            s.expect (searching, "fewer than 2 rounds without the USB amplifier");
            s.expect (! listsBefore.empty() && listsBefore.front().find (usbPortName) == std::string::npos,
                      "the USB port listed before the cable was plugged");
            s.expect (! l->IsConnected(), "connected before the cable was plugged");
            const auto pluggedAt = std::chrono::steady_clock::now();
            s.expect (usb.cable (true), "cannot plug the cable");
            const bool found = waitConnected (*l, 60000);
            const double foundMs = msSince (pluggedAt);
            std::string pair;
            s.expect (found, "not found within 60 s of plugging the cable");
            s.expect (pairIsUsb (lateTrace, pair), "the pair is not the USB port's: " + pair);
            s.expect (requestsFor (usb.crossed (from), 0x74) >= 1, "no request crossed USB");
            s.expect (found && l->ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs), "no answer on the pair");
            s.note ("searched " + std::to_string (roundsIn (lateTrace.all()).size()) + " rounds in all; found "
                    + fixed (foundMs, 0) + " ms after the plug");
            l.reset();
            s.finish (failed);
        }

        return failed;
    }
}

//==============================================================================
int main (int argc, char** argv)
{
    // A helper of scenario s: a port made and deleted `count` times, two
    // announcements each.
    if (argc == 3 && std::string (argv[1]) == "--flood")
    {
        snd_seq_t* seq = nullptr;
        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            return 1;
        snd_seq_set_client_name (seq, "Flood");
        for (int i = std::atoi (argv[2]); i > 0; --i)
            snd_seq_delete_simple_port (seq, snd_seq_create_simple_port (seq, "Flood", SND_SEQ_PORT_CAP_READ,
                                                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC));
        snd_seq_close (seq);
        return 0;
    }

    // The embedded preset as sent to a model, in hex, for the guest's checks.
    if (argc == 3 && std::string (argv[1]) == "--preset-hex")
    {
        line ("%s", hexAll (embeddedPresetFor (static_cast<unsigned char> (std::strtoul (argv[2], nullptr, 0)))).c_str());
        return 0;
    }

    std::string ampPath = "/bin/voxmark-virtual-amp";
    std::string workDir = "/tmp";
    bool usb = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string opt = argv[i];
        if (opt == "--usb")
            usb = true;
        else if (opt == "--amp" && i + 1 < argc)
            ampPath = argv[++i];
        else if (opt == "--dir" && i + 1 < argc)
            workDir = argv[++i];
    }

    // The message manager only: no window, so no display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInit;

    // The USB-MIDI amplifier's scenarios, a run of their own (the gadget is
    // made and powered on, its cable pulled, by the guest before).
    if (usb)
    {
        const int usbFailed = usbScenarios (workDir);
        line ("INFO USB scenarios failed in the test program: %d", usbFailed);
        return usbFailed;
    }
    int failed = 0;

    AmpProcess amp (ampPath, workDir, "amp1");
    // Shared by the scenarios up to l; those after have their own.
    auto sharedPorts = std::make_unique<JuceMidiPortSystem>();
    JuceMidiPortSystem& ports = *sharedPorts;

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

    // What the links after the first say (scenario g), up to scenario f:
    // made before them, so it outlives each.
    TraceLog linkTrace;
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
        // JUCE 7.0.5 on ALSA: all inputs share one reader thread, told to exit
        // once the count of started inputs drops to 0; an input started before
        // it has gone starts nothing, and from then on nothing is delivered.
        // The search holds every listed input started and lets each go when
        // its port goes; once connected it keeps only the pair's. So the
        // discovery is repeated with fresh links, and in each the lists change
        // twice: a client with a port appears (the link searches again, its
        // input started beside the others) and goes while that search runs
        // (its input let go while the others stay). Every time the reply must
        // be taken on the amplifier's input, a later one than others heard,
        // and the pair must be the amplifier's both ways: a request sent on it
        // reaches it, and the answer comes back on it.
        Scenario s ('g', "reply taken on a later input (input restart), pair right in every discovery");
        s.expect (ampInput >= 1, "the amplifier's input is first in the list, so no reply came on a later input");
        s.expect (connected, "discovery failed");

        const auto bothWays = [&] (const std::string& which) {
            const size_t before = amp.log().size();
            const bool answered = link->ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs);
            const bool reached = waitSlowly ([&] {
                for (const auto& r : withCommand (amp.log(), before, SysexFrame::cmdSwVersionRequest))
                    if (r.bytes[SysexFrame::modelPos] == 0x74)
                        return true;
                return false;
            }, 5000);
            return s.expect (reached, which + " connected to a pair that is not the amplifier's")
                && s.expect (answered, which + ": the amplifier's answer did not come back on the pair");
        };
        // The reply taken on the amplifier's input, in a round that heard
        // every input before it too (positions as listed at the time).
        const auto tookReply = [&] (const std::vector<std::string>& lines, size_t from, const std::string& which) {
            int at = ampInput;
            bool earlierHeard = false, onAmp = false;
            Round r;
            for (size_t i = from; i < lines.size(); ++i)
            {
                if (lines[i].rfind ("inputs: ", 0) == 0)
                    at = indexInTracedList (lines[i], ampName);
                if (at >= 1 && parseRound (lines[i], r))
                {
                    bool all = true;
                    for (int k = 0; k <= at; ++k)
                        all = all && r.hears (k);
                    earlierHeard = earlierHeard || all;
                }
                onAmp = onAmp || (at >= 1 && lines[i] == "answer on input " + std::to_string (at));
            }
            s.expect (earlierHeard, which + ": no round heard the amplifier's input and every one before it at once");
            s.expect (onAmp, which + ": the reply was not taken on the amplifier's input");
        };

        constexpr int discoveries = 5;
        int paired = 0;
        std::string times, changeTimes;
        for (int d = 0; connected && d < discoveries; ++d)
        {
            const std::string which = "discovery " + std::to_string (d + 1);
            const size_t begun = linkTrace.size();
            if (d > 0)
            {
                link.reset();
                link = std::make_unique<MidiInterfaceClass> (true, true, ports);
                link->setTrace (linkTrace.function());
                const auto t = std::chrono::steady_clock::now();
                link->findDeviceThread (g_ModelIDs);
                const bool found = waitFor ([&] { return link->IsConnected(); }, 60000);
                times += (times.empty() ? "" : ", ")
                       + fixed (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count(), 0);
                if (! s.expect (found, which + " found nothing"))
                    break;
                tookReply (linkTrace.all(), begun, which);
            }
            if (! bothWays (which))
                break;
            ++paired;
            if (d == 0)
                continue;   // that link has no trace

            // The lists change: the link searches again; the new client's
            // input, heard in a round, goes before the amplifier's output is
            // asked again (its last request, just now, is still open).
            const std::string again = which + ", after a new client";
            const int serial = link->getConnectionSerial();
            const size_t from = linkTrace.size();
            auto extra = std::make_unique<ExtraClient> ("Extra");
            const auto t = std::chrono::steady_clock::now();
            s.expect (extra->ok(), "cannot start the extra client");
            int extraInput = -1;
            const bool heard = waitSlowly ([&] {
                const auto lines = linkTrace.all();
                Round r;
                for (size_t i = from; i < lines.size(); ++i)
                {
                    if (lines[i].rfind ("inputs: ", 0) == 0)
                        extraInput = indexInTracedList (lines[i], "Extra");
                    if (extraInput >= 0 && parseRound (lines[i], r) && r.hears (extraInput))
                        return true;
                }
                return false;
            }, 10000, 2);
            s.expect (heard, again + ": no round heard its input");
            s.expect (! link->IsConnected(), again + ": connected again before its input went");
            extra.reset();
            const bool found = waitFor ([&] { return link->IsConnected() && link->getConnectionSerial() != serial; }, 60000);
            changeTimes += (changeTimes.empty() ? "" : ", ")
                         + fixed (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t).count(), 0);
            if (! s.expect (found, again + ": not connected again"))
                break;
            tookReply (linkTrace.all(), from, again);
            if (! bothWays (again))
                break;
            ++paired;
        }
        s.note (std::to_string (paired) + " discoveries, each hearing inputs 0.." + std::to_string (ampInput)
                + " at once and taking the reply on input " + std::to_string (ampInput)
                + ", each paired with the amplifier both ways; fresh links took " + times
                + " ms; after a client came (its input heard) and went while searching: " + changeTimes + " ms");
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
        // The search holds every port open, a hardware port too, from its
        // first round on: its subscription is announced once, before the
        // count, and never again while the link waits.
        Scenario s ('m', "at most 2 sequencer announcements per second while waiting, a hardware port held included");
        const auto listedInputs = ports.getInputs();
        const int hardware = indexOfName (listedInputs, "Serial MIDI");
        const std::string hardwareAddress = hardware < 0 ? std::string ("none")
                                          : listedInputs.getReference (hardware).identifier.replace ("-", ":").toStdString();
        TraceLog trace;
        auto waiting = std::make_unique<MidiInterfaceClass> (true, true, ports);
        waiting->setTrace (trace.function());
        waiting->findDeviceThread (g_ModelIDs);
        std::this_thread::sleep_for (std::chrono::seconds (1));   // its ports opened once
        const size_t tracedBefore = trace.size();
        const int seconds = 10;
        const auto counted = countAnnouncements (workDir, seconds, hardwareAddress);
        const auto lines = trace.all();
        const auto rounds = roundsIn (lines);
        const auto roundsMeanwhile = roundsIn (lines, tracedBefore).size();
        const auto heard = std::count_if (rounds.begin(), rounds.end(), [&] (const Round& r) { return r.hears (hardware); });
        s.expect (counted.total >= 0, "aseqdump did not run");
        s.expect (hardware >= 0, "no hardware MIDI port listed");
        s.expect (! waiting->IsConnected(), "connected with no amplifier");
        s.expect (counted.total <= 2 * seconds, std::to_string (counted.total) + " announcements in " + std::to_string (seconds)
                                                + " s, " + std::to_string (counted.hardware) + " of them the hardware port's");
        s.expect (roundsMeanwhile > 0, "no round while the announcements were counted");
        s.expect (heard == static_cast<std::ptrdiff_t> (rounds.size()), "the hardware port's input " + std::to_string (hardware)
                                                             + " heard in " + std::to_string (heard) + " of "
                                                             + std::to_string (rounds.size()) + " rounds");
        s.expect (counted.hardware == 0, std::to_string (counted.hardware) + " announcements of the hardware port held open");
        s.note (std::to_string (counted.total) + " announcements in " + std::to_string (seconds) + " s, "
                + fixed (counted.total / static_cast<double> (seconds), 1) + " per second, waiting with "
                + std::to_string (listedInputs.size()) + " inputs and no amplifier; the hardware port [" + hardwareAddress
                + "] heard in all " + std::to_string (rounds.size()) + " rounds (" + std::to_string (roundsMeanwhile)
                + " while counting), " + std::to_string (counted.hardware) + " announcements of it");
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
            // The flapping port changes the port counts, which ends a
            // connection within a pass or two: a toggle refused because the
            // link is searching again is tried once it is back. One that went
            // out went to the pair, and must reach the amplifier.
            bool sent = false, reached = false;
            waitSlowly ([&] {
                const size_t before = third.log().size();
                if (! l->TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0))
                    return false;
                sent = true;
                reached = waitSlowly ([&] { return ! withCommand (third.log(), before, SysexFrame::cmdAbToggle).empty(); }, 5000);
                return true;
            }, 20000, 1);
            if (s.expect (sent, "run " + std::to_string (run + 1) + ": never connected long enough to send")
                && s.expect (reached, "run " + std::to_string (run + 1) + ": paired with another device"))
                ++found;
        }
        s.note (std::to_string (found) + " of " + std::to_string (runs) + " runs connected to the amplifier, in "
                + times + " ms, while the port came and went " + std::to_string (flapping.cycles.load()) + " times");
        third.stop();
        s.finish (failed);
    }

    // An amplifier that answers late, listed after Midi Through: paired with
    // its own output, the preset arrives, and the upload is done.
    const auto lateAmplifier = [&] (char id, int latencyMs, const char* tag)
    {
        Scenario s (id, "amplifier answering after " + std::to_string (latencyMs)
                            + " ms, Midi Through first: paired with its own output, the preset arrives, Done");
        AmpProcess slow (ampPath, workDir, tag);
        s.expect (slow.start (0x74, 2000, latencyMs), "cannot start the amplifier");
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
    };
    lateAmplifier ('k', 450, "amp4");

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

    lateAmplifier ('u', 1500, "amp7");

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

            // Until the released thread looks at its pair, the old connection
            // still reads as connected: only a new one counts.
            const int heldSerial = l->getConnectionSerial();
            held.hold (false);
            const auto t = std::chrono::steady_clock::now();
            const bool again = waitFor ([&] { return l->IsConnected() && l->getConnectionSerial() != heldSerial
                                                     && l->getDeviceSwSvnNo() == 2000; }, 60000);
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

    //--------------------------------------------------------------------------
    // Beside a hardware MIDI port; a port that comes back.
    {
        sharedPorts.reset();
        Context context { ampPath, workDir, failed };
        scenarioHardwarePortFreeWhileConnected (context);
        scenarioHardwarePortHeld (context);
        scenarioAmplifierBehindHardwarePort (context);
        scenarioPowerCycleWhileSearching (context);
        scenarioSuspended (context);
    }

    line ("INFO scenarios failed in the test program: %d", failed);
    return failed;
}
