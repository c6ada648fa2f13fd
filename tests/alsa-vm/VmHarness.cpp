// Voxmark Updater - the VM test's harness (see VmHarness.h).
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/alsa-vm/VmHarness.h"

#include "link/SysexFrame.h"
#include "tests/support/TestPreset.h"
#include "upload/PresetClass.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Starts helper programs, gathers what the amplifier and the link report, and turns the outcome of
// a scenario into a PASS or FAIL line. AmpProcess launches its child through spawnProgram and
// names the log file that readLog parses; withCommand and requestsFor then narrow those entries.
// TraceLog collects the link's trace lines under a mutex, and parseRound and the pair functions
// read their meaning from the text, so they depend on its exact wording. Waits for uploads and
// trace lines go through waitUntil with a guard. ExtraClient and Connection each open their own
// ALSA sequencer handle and release it on destruction.
extern char** environ;

namespace VmTest
{
    void line (const char* format, ...)
    {
        std::va_list args;
        va_start (args, format);
        std::vprintf (format, args);
        va_end (args);
        std::fputc ('\n', stdout);
        // Without the flush, stdio would buffer lines written to a file or pipe, and a crash would
        // lose the verdicts already reached.
        std::fflush (stdout);
    }

    // `max` counts bytes, not characters, and ".." marks a cut: F0 01 02 with a max of 2 gives
    // "F001..".
    std::string hex (const Bytes& b, size_t max)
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

    std::string hexAll (const Bytes& b)
    {
        return hex (b, b.size());
    }

    std::string fixed (double v, int decimals)
    {
        char s[32];
        std::snprintf (s, sizeof s, "%.*f", decimals, v);
        return s;
    }

    std::string readFile (const std::string& path)
    {
        // A file that cannot be opened yields an empty string, just like an empty file, so readLog
        // and clientNumberOf then simply find nothing.
        std::ifstream in (path);
        return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    }

    std::string oneLine (std::string text)
    {
        // Newlines become spaces first, so the loop below strips trailing newlines too: "a\nb\n"
        // ends as "a b".
        std::replace (text.begin(), text.end(), '\n', ' ');
        while (! text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    std::string joined (const std::vector<int>& indexes)
    {
        std::string s;
        for (const int i : indexes)
            s += (s.empty() ? "" : ", ") + std::to_string (i);
        return s.empty() ? "none" : s;
    }

    //==========================================================================
    Scenario::Scenario (std::string scenarioId, std::string scenarioTitle)
        : id (std::move (scenarioId)), title (std::move (scenarioTitle))
    {
    }

    Scenario::Scenario (char scenarioId, std::string scenarioTitle)
        : Scenario (std::string (1, scenarioId), std::move (scenarioTitle))
    {
    }

    // A failure is recorded but does not end the scenario, so several can add up. The condition is
    // handed back so that a caller can skip steps that depend on it.
    bool Scenario::expect (bool ok, const std::string& failure)
    {
        if (! ok)
            failures.push_back (failure);
        return ok;
    }

    bool Scenario::finish (int& failed)
    {
        std::string text;
        // Failures take the place of the notes: notes are printed only for a scenario that passed.
        for (const auto& s : failures.empty() ? notes : failures)
            text += (text.empty() ? ": " : "; ") + s;
        line ("%s %s %s%s", failures.empty() ? "PASS" : "FAIL", id.c_str(), title.c_str(), text.c_str());
        // Counts the scenario once, however many expectations failed in it.
        if (! failures.empty())
            ++failed;
        return failures.empty();
    }

    //==========================================================================
    void pauseFor (int ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    std::string seconds (int guardMs)
    {
        // Integer division drops the remainder: 90000 gives "90 s", 1500 gives "1 s".
        return std::to_string (guardMs / 1000) + " s";
    }

    bool waitConnected (MidiInterfaceClass& link, int guardMs)
    {
        return waitUntil ([&] { return link.IsConnected(); }, guardMs, 20);
    }

    bool uploadEnded (BasicSysexProtocolClass& protocol)
    {
        // Both conditions are needed: the finished state alone could end the wait while the upload
        // thread is still running. An upload that never reaches stateFinished runs into the guard
        // and gives false.
        return waitUntil ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                       && ! protocol.isThreadRunning(); }, Guard::upload, 1);
    }

    bool uploadAndWait (BasicSysexProtocolClass& protocol)
    {
        protocol.Upload();
        return uploadEnded (protocol);
    }

    //==========================================================================
    pid_t spawnProgram (std::vector<std::string> args, const std::string& outPath, const std::string& errPath)
    {
        // The pointers refer to the strings in `args`, which this function owns by value, so they
        // stay valid until posix_spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        // The list has to end with a null pointer, because posix_spawn gets no count.
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The actions run in the child in the order they were added, so descriptor 1 is already
        // the output file when it is duplicated onto 2. The other way round, errors would go to
        // the parent's standard output.
        if (errPath.empty())
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so args[0] has to be a path such as /bin/aconnect. It
        // returns the error number itself instead of setting errno.
        const int err = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return err == 0 ? pid : -1;
    }

    int runTool (std::vector<std::string> args, const std::string& outPath, int guardMs)
    {
        const pid_t pid = spawnProgram (std::move (args), outPath);
        if (pid < 0)
            return -1;

        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which
        // also reaps it. After the guard, the kill is followed by a blocking wait, so no zombie is
        // left and the output file is no longer being written.
        if (! waitUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, guardMs))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -1;
        }
        // A program ended by a signal has no exit status and counts as -1 too.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    Background::Background (std::vector<std::string> args, const std::string& outPath)
        : pid (spawnProgram (std::move (args), outPath))
    {
    }

    // This wait has no guard, so the program must be one that ends on SIGTERM. Once the destructor
    // returns, the process is gone and any device it held is closed.
    Background::~Background()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool Background::running() const
    {
        int status = 0;
        // The test of pid comes first because -1, left by a failed start, would mean "any child"
        // to waitpid and could reap a process that another object is waiting for.
        return pid > 0 && ::waitpid (pid, &status, WNOHANG) == 0;
    }

    //==========================================================================
    std::vector<Received> readLog (const std::string& path)
    {
        std::vector<Received> result;
        const std::string text = readFile (path);

        size_t start = 0;
        // Only lines that already end in a newline are taken. The amplifier may still be writing
        // the last one, which is then picked up whole by a later read.
        for (size_t end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1)
        {
            std::istringstream fields (text.substr (start, end - start));
            Received r;
            std::string hexBytes;
            // A line with a missing field or an odd number of hex digits is skipped. "12.5 F07E 3"
            // gives ms 12.5, the bytes F0 and 7E, and events 3.
            if (! (fields >> r.ms >> hexBytes >> r.events) || hexBytes.size() % 2 != 0)
                continue;
            for (size_t i = 0; i < hexBytes.size(); i += 2)
                r.bytes.push_back (static_cast<unsigned char> (std::stoul (hexBytes.substr (i, 2), nullptr, 16)));
            result.push_back (std::move (r));
        }
        return result;
    }

    std::vector<Received> withCommand (const std::vector<Received>& log, size_t from, unsigned char command)
    {
        std::vector<Received> result;
        // `from` is usually a log size noted earlier; one at or past the end gives an empty
        // result. The length is checked before the command byte is read, as a message can have the
        // header and still be too short.
        for (size_t i = from; i < log.size(); ++i)
            if (SysexFrame::hasOurHeader (log[i].bytes.data(), log[i].bytes.size())
                && log[i].bytes.size() > static_cast<size_t> (SysexFrame::commandPos)
                && log[i].bytes[SysexFrame::commandPos] == command)
                result.push_back (log[i]);
        return result;
    }

    size_t requestsFor (const std::vector<Received>& messages, unsigned char model)
    {
        // isSwRequest has to come first: the model byte is read only in messages it accepted.
        return static_cast<size_t> (std::count_if (messages.begin(), messages.end(), [&] (const Received& r) {
            return SysexFrame::isSwRequest (r.bytes.data(), r.bytes.size()) && r.bytes[SysexFrame::modelPos] == model;
        }));
    }

    //==========================================================================
    AmpProcess::AmpProcess (std::string program, std::string directory, std::string tag)
        : path (std::move (program)), logPath (directory + "/" + tag + ".log"),
          outPath (directory + "/" + tag + ".out"), errPath (directory + "/" + tag + ".err")
    {
    }

    // Passes the model as hex, such as 0x0A, and the software number in decimal. The old log is
    // deleted before the spawn, so entries of an earlier run with the same tag cannot pass for new
    // ones. True means only that the process was started, not that its port is listed yet. The
    // object tracks one pid, so stop() belongs before another start.
    bool AmpProcess::start (unsigned char model, unsigned long swNumber, int latencyMs)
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

    int AmpProcess::stop()
    {
        if (pid <= 0)
            return -1;
        ::kill (pid, SIGTERM);
        int status = 0;
        const bool exited = waitUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, Guard::tool, 1);
        if (! exited)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
        // Makes a second stop(), such as the destructor's, do nothing, and keeps a signal from
        // reaching an unrelated process that was given the same number later.
        pid = -1;
        return exited && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    //==========================================================================
    MidiInterfaceClass::Trace TraceLog::function()
    {
        // The returned function keeps a pointer to this object, so the TraceLog must outlive
        // whatever calls it.
        return [this] (const juce::String& text) {
            // Taken before the lock, so that waiting for a reader does not shift the recorded
            // time.
            const auto now = Clock::now();
            const std::lock_guard<std::mutex> sl (lock);
            // Both vectors grow under the same lock, which keeps times[i] the time of lines[i].
            lines.push_back (text.toStdString());
            times.push_back (now);
        };
    }

    bool TraceLog::timeOfFirst (const std::string& pattern, Clock::time_point& when, size_t from) const
    {
        // Compiled before locking, so the link's thread is not held up by it. The search matches
        // anywhere in a line unless the pattern is anchored, and `when` stays untouched if nothing
        // matches.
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

    std::vector<std::string> TraceLog::matching (const std::string& pattern) const
    {
        const std::regex re (pattern);
        const std::lock_guard<std::mutex> sl (lock);
        std::vector<std::string> found;
        for (const auto& l : lines)
            if (std::regex_search (l, re))
                found.push_back (l);
        return found;
    }

    size_t TraceLog::size() const
    {
        // Lines are only ever appended, so a size noted before an action can serve later as the
        // `from` that leaves out older lines.
        const std::lock_guard<std::mutex> sl (lock);
        return lines.size();
    }

    std::vector<std::string> TraceLog::all() const
    {
        const std::lock_guard<std::mutex> sl (lock);
        // Returns a copy, so callers can go through it without the lock while tracing continues.
        return lines;
    }

    //==========================================================================
    bool Round::asks (int index) const { return std::find (outputs.begin(), outputs.end(), index) != outputs.end(); }
    bool Round::hears (int index) const { return std::find (inputs.begin(), inputs.end(), index) != inputs.end(); }

    bool parseRound (const std::string& text, Round& round)
    {
        static const std::regex re ("^round: requests on outputs ([0-9, ]+); listening on inputs ([0-9, ]+|none)$");
        std::smatch m;
        if (! std::regex_search (text, m, re))
            return false;

        // Items without a digit are dropped, which turns "none" into an empty list. "round:
        // requests on outputs 1, 3; listening on inputs none" gives outputs {1, 3} and no inputs.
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

    std::vector<Round> roundsIn (const std::vector<std::string>& lines, size_t from)
    {
        std::vector<Round> rounds;
        Round r;
        for (size_t i = from; i < lines.size(); ++i)
            if (parseRound (lines[i], r))
                rounds.push_back (r);
        return rounds;
    }

    int indexInTracedList (const std::string& list, const std::string& name)
    {
        static const std::regex item ("([0-9]+) \"([^\"]*)\" \\[");
        // Returns the number printed before the entry rather than counting entries. In `0 "Midi
        // Through Port-0" [14-0], 1 "RX370 Virtual Amp" [128-0]`, the name "RX370" gives 1.
        for (std::sregex_iterator it (list.begin(), list.end(), item), end; it != end; ++it)
            if ((*it)[2].str().find (name) != std::string::npos)
                return std::stoi ((*it)[1].str());
        return -1;
    }

    std::string pairChosen (const TraceLog& trace)
    {
        const auto chosen = trace.matching ("^pair chosen: ");
        return chosen.empty() ? std::string ("none") : chosen.back();
    }

    std::string waitPairChosen (const TraceLog& trace, size_t from)
    {
        // The result of the wait is not used: if the guard runs out, the text returned is an older
        // pair or "none", and the caller judges by that.
        waitUntil ([&] {
            const auto lines = trace.all();
            for (size_t i = from; i < lines.size(); ++i)
                if (lines[i].rfind ("pair chosen: ", 0) == 0)
                    return true;
            return false;
        }, Guard::listing, 5);
        return pairChosen (trace);
    }

    bool pairIsOn (const std::string& pair, const std::string& portName)
    {
        // The name must follow an opening quote, so it has to begin the port's name, though it
        // need not be all of it. The second search starts one character further on, so one mention
        // cannot count as both output and input.
        const auto first = pair.find ("\"" + portName);
        return first != std::string::npos && pair.find ("\"" + portName, first + 1) != std::string::npos;
    }

    int clientNumberOf (const std::string& name)
    {
        std::istringstream in (readFile ("/proc/asound/seq/clients"));
        std::string text;
        while (std::getline (in, text))
            if (text.rfind ("Client ", 0) == 0 && text.find ("\"" + name + "\"") != std::string::npos)
                return std::atoi (text.c_str() + 7);
        return -1;
    }

    std::string aconnectBlock (const std::string& id, int client, const std::string& workDir)
    {
        const std::string out = workDir + "/aconnect.txt";
        runTool ({ "/bin/aconnect", "-l" }, out);
        std::istringstream in (readFile (out));
        std::string text, block;
        bool inside = false;
        while (std::getline (in, text))
        {
            // aconnect heads each block with a lower-case "client 128: ..." and lists its ports
            // and connections below. `inside` therefore changes only at a header and holds for the
            // lines that follow.
            if (text.rfind ("client ", 0) == 0)
                inside = std::atoi (text.c_str() + 7) == client;
            if (inside)
            {
                line ("INFO %s aconnect -l: %s", id.c_str(), text.c_str());
                block += text + "\n";
            }
        }
        return block;
    }

    //==========================================================================
    int indexOfName (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name)
    {
        // Matches part of a name and gives the first hit. The index holds only for this listing,
        // as positions move when clients come and go.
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

    //==========================================================================
    ExtraClient::ExtraClient (const char* name)
    {
        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
        {
            // Leaves ok() false and tells the destructor that there is nothing to close.
            seq = nullptr;
            return;
        }
        snd_seq_set_client_name (seq, name);
        // The read flags let others subscribe to what this port sends, the write flags let them
        // send to it, so it shows among both the inputs and the outputs. A negative result makes
        // ok() false.
        port = snd_seq_create_simple_port (seq, name,
                                           SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                               | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }

    ExtraClient::~ExtraClient()
    {
        if (seq != nullptr)
            snd_seq_close (seq);
    }

    juce::String ExtraClient::identifier() const
    {
        return ok() ? juce::String (snd_seq_client_id (seq)) + "-" + juce::String (port) : juce::String();
    }

    //==========================================================================
    namespace
    {
        snd_seq_addr_t addressOf (const juce::String& port)
        {
            // Accepts both spellings: "128-0" and "128:0" each become client 128, port 0.
            const juce::String separator = port.containsChar (':') ? ":" : "-";
            return { static_cast<unsigned char> (port.upToFirstOccurrenceOf (separator, false, false).getIntValue()),
                     static_cast<unsigned char> (port.fromFirstOccurrenceOf (separator, false, false).getIntValue()) };
        }
    }

    Connection::Connection (const juce::String& from, const juce::String& to)
    {
        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        {
            seq = nullptr;
            return;
        }
        // ALSA keeps this structure opaque and tells its size only at run time, hence the heap
        // block, which the destructor frees.
        subscription = static_cast<snd_seq_port_subscribe_t*> (std::malloc (snd_seq_port_subscribe_sizeof()));
        std::memset (subscription, 0, snd_seq_port_subscribe_sizeof());
        const snd_seq_addr_t sender = addressOf (from), dest = addressOf (to);
        snd_seq_port_subscribe_set_sender (subscription, &sender);
        snd_seq_port_subscribe_set_dest (subscription, &dest);
        // Stays false if ALSA refuses, for instance because the two ports are already connected.
        // The destructor then leaves that existing connection alone.
        connected = snd_seq_subscribe_port (seq, subscription) == 0;
    }

    Connection::~Connection()
    {
        // The subscription is undone while the handle and the structure still exist. After a
        // failed open both pointers are null, which free() accepts.
        if (connected)
            snd_seq_unsubscribe_port (seq, subscription);
        std::free (subscription);
        if (seq != nullptr)
            snd_seq_close (seq);
    }

    //==========================================================================
    Bytes embeddedPresetFor (unsigned char model)
    {
        Bytes b (code.begin(), code.end());
        // Only the model byte of the copy is changed, so the shared preset stays as it was for the
        // next call.
        b[SysexFrame::modelPos] = model;
        return b;
    }

    Bytes framePathData (size_t size)
    {
        Bytes data (size);
        // The cast keeps the low eight bits: 11, 48, 85 and so on, with index 7 giving 270 - 256 =
        // 14. As 37 is odd, all 256 values occur before the pattern repeats, so a lost or swapped
        // neighbour shows up, and each run sends the same data.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char> (i * 37 + 11);
        return data;
    }
}
