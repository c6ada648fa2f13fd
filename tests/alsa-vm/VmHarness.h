// Voxmark Updater - the VM test's harness: scenarios and their verdicts, the
// one place where waiting and timing live, and the witnesses of what reached
// the amplifier.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiInterfaceClass.h"
#include "link/MidiPortSystem.h"
#include "upload/BasicSysexProtocolClass.h"

#include <alsa/asoundlib.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace VmTest
{
    using Bytes = std::vector<unsigned char>;

    constexpr const char* ampName = "RX370 Virtual Amp";

    //==========================================================================
    // Text.
    void line (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
    std::string hex (const Bytes& b, size_t max = 16);
    std::string hexAll (const Bytes& b);
    std::string fixed (double v, int decimals = 1);
    std::string readFile (const std::string& path);
    std::string oneLine (std::string text);
    std::string joined (const std::vector<int>& indexes);

    //==========================================================================
    // One scenario: collects what went wrong and prints its verdict. Each
    // failure says what was seen.
    class Scenario
    {
    public:
        Scenario (std::string scenarioId, std::string scenarioTitle);
        Scenario (char scenarioId, std::string scenarioTitle);

        bool expect (bool ok, const std::string& failure);
        void note (const std::string& text) { notes.push_back (text); }
        bool finish (int& failed);

    private:
        const std::string id, title;
        std::vector<std::string> failures, notes;
    };

    //==========================================================================
    // Waiting and timing. A wait ends on the event it is about; its guard only
    // stops a hang, is generous, and is never a measure of speed. A check of a
    // state that may rightly change later is read at its moment, inside the
    // wait for that moment, not after it.
    namespace Guard
    {
        constexpr int listing = 30000;       // a client or port to appear in the lists
        constexpr int connection = 90000;    // the link to find the amplifier
        constexpr int disconnection = 30000; // the link to notice that the amplifier went
        constexpr int upload = 60000;        // an upload to end
        constexpr int witness = 20000;       // a message to show in a witness's record
        constexpr int tool = 30000;          // a helper program to end
    }

    // Polls `condition` until it holds; false if the guard ran out first. The
    // step is coarse for conditions that list ports or read files: the guest
    // has one processor, shared with the link.
    template <typename Condition>
    bool waitUntil (Condition condition, int guardMs, int stepMs = 10)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (guardMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return condition();
            std::this_thread::sleep_for (std::chrono::milliseconds (stepMs));
        }
        return true;
    }

    // A length of time that is part of a scenario's stimulus (a cable left
    // out, a window counted over), never a wait for something to happen.
    void pauseFor (int ms);

    // Milliseconds since it was made, for the figures in the notes.
    class Stopwatch
    {
    public:
        using Clock = std::chrono::steady_clock;
        Stopwatch() : start (Clock::now()) {}
        double ms() const { return std::chrono::duration<double, std::milli> (Clock::now() - start).count(); }
        double msUntil (Clock::time_point t) const { return std::chrono::duration<double, std::milli> (t - start).count(); }
        Clock::time_point started() const { return start; }

    private:
        Clock::time_point start;
    };

    // A guard as text, for the messages: "90 s".
    std::string seconds (int guardMs);

    bool waitConnected (MidiInterfaceClass& link, int guardMs = Guard::connection);

    // The product's port system with a listing that can be held, as the link's
    // thread stalls in a suspend or on a loaded machine: what happens meanwhile
    // is only seen later.
    class HeldPorts final : public MidiPortSystem
    {
    public:
        explicit HeldPorts (MidiPortSystem& b) : base (b) {}

        void hold (bool shouldHold)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            held = shouldHold;
            changed.notify_all();
        }

        // Waits until a thread is held in a listing (the link stands still).
        bool waitUntilStopped (int guardMs)
        {
            std::unique_lock<std::mutex> lock (mutex);
            return changed.wait_for (lock, std::chrono::milliseconds (guardMs), [this] { return held && waiting > 0; });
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
            ++waiting;
            changed.notify_all();
            changed.wait (lock, [this] { return ! held; });
            --waiting;
        }

        MidiPortSystem& base;
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        int waiting = 0;
    };
    // Upload() and the wait for its end; true when it ended.
    bool uploadAndWait (BasicSysexProtocolClass& protocol);
    bool uploadEnded (BasicSysexProtocolClass& protocol);

    //==========================================================================
    // Programs.

    // Starts args[0] with standard input from /dev/null, standard output in
    // `outPath` and standard error in `errPath` (with the output if empty).
    // Returns its pid, or -1.
    pid_t spawnProgram (std::vector<std::string> args, const std::string& outPath, const std::string& errPath = {});

    // A program run to its end, its output in `outPath`: the exit status, or
    // -1 when it could not run or outlived the guard.
    int runTool (std::vector<std::string> args, const std::string& outPath, int guardMs = Guard::tool);

    // A program that runs until stopped (amidi holding a device).
    class Background
    {
    public:
        Background (std::vector<std::string> args, const std::string& outPath);
        ~Background();
        bool running() const;

    private:
        pid_t pid = -1;
    };

    //==========================================================================
    // Witnesses.

    // What the amplifier logged: "t_ms HEXBYTES events" per message.
    struct Received
    {
        double ms = 0.0;
        Bytes bytes;
        int events = 0;
    };

    std::vector<Received> readLog (const std::string& path);
    // Messages logged from entry `from` on that carry `command` (any model).
    std::vector<Received> withCommand (const std::vector<Received>& log, size_t from, unsigned char command);
    // Software-number requests addressed to `model`.
    size_t requestsFor (const std::vector<Received>& messages, unsigned char model);

    // voxmark-virtual-amp as a child process; its log is the witness.
    class AmpProcess
    {
    public:
        AmpProcess (std::string program, std::string directory, std::string tag);
        ~AmpProcess() { stop(); }

        bool start (unsigned char model, unsigned long swNumber, int latencyMs = 0);
        // SIGTERM, then the exit status (-1 if it had to be killed).
        int stop();

        std::vector<Received> log() const { return readLog (logPath); }
        pid_t processId() const { return pid; }
        std::string stderrText() const { return readFile (errPath); }

    private:
        const std::string path, logPath, outPath, errPath;
        pid_t pid = -1;
    };

    // The link's trace, collected from its thread, with the time of each line.
    class TraceLog
    {
    public:
        using Clock = std::chrono::steady_clock;

        MidiInterfaceClass::Trace function();
        // When the first line from `from` on that matches was traced, if any.
        bool timeOfFirst (const std::string& pattern, Clock::time_point& when, size_t from = 0) const;
        std::vector<std::string> matching (const std::string& pattern) const;
        size_t size() const;
        std::vector<std::string> all() const;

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
        bool asks (int index) const;
        bool hears (int index) const;
    };

    bool parseRound (const std::string& text, Round& round);
    // The rounds among trace lines from `from` on.
    std::vector<Round> roundsIn (const std::vector<std::string>& lines, size_t from = 0);
    // The position of the first port whose name contains `name` in a traced
    // list such as `inputs: 0 "Midi Through Port-0" [14-0], 1 ...`, or -1.
    int indexInTracedList (const std::string& list, const std::string& name);
    // The last "pair chosen" line, "none" if there is none.
    std::string pairChosen (const TraceLog& trace);
    // The link reads as connected before it traces its pair: waits for the
    // "pair chosen" line from trace line `from` on, and returns the last one.
    std::string waitPairChosen (const TraceLog& trace, size_t from = 0);
    // Whether that line names `portName` as both output and input.
    bool pairIsOn (const std::string& pair, const std::string& portName);

    // The client number of the named client in /proc/asound/seq/clients
    // (read there, so that no listing of the port system runs), or -1.
    int clientNumberOf (const std::string& name);
    // `aconnect -l`'s block of one client, printed as witness lines; also
    // returned, to look for its connections.
    std::string aconnectBlock (const std::string& id, int client, const std::string& workDir);

    //==========================================================================
    // The lists.
    int indexOfName (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name);
    int countNames (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name);
    std::string describe (const juce::Array<juce::MidiDeviceInfo>& list);

    // A sequencer client of its own with one port, readable and writable,
    // like a MIDI program that starts (or a device plugged in): it changes the
    // port lists while it exists.
    class ExtraClient
    {
    public:
        explicit ExtraClient (const char* name);
        ~ExtraClient();

        bool ok() const { return seq != nullptr && port >= 0; }
        // Its port as the lists identify it.
        juce::String identifier() const;

    private:
        snd_seq_t* seq = nullptr;
        int port = -1;

        JUCE_DECLARE_NON_COPYABLE (ExtraClient)
    };

    // Connects a sequencer port to another as a third party (as aconnect or
    // a patchbay does), with a client of its own that has no ports, so the
    // device lists do not change. Ports as "client-port" or "client:port".
    class Connection
    {
    public:
        Connection (const juce::String& from, const juce::String& to);
        ~Connection();
        bool connected = false;

    private:
        snd_seq_t* seq = nullptr;
        snd_seq_port_subscribe_t* subscription = nullptr;
    };

    //==========================================================================
    // What is sent.
    Bytes embeddedPresetFor (unsigned char model);
    // `size` bytes of data for a preset on the frame path.
    Bytes framePathData (size_t size);

    //==========================================================================
    // The groups of scenarios, a file each. Each returns its count of failed
    // scenarios.
    int sequencerScenarios (const std::string& ampPath, const std::string& workDir);   // SequencerScenarios.cpp
    int hardwarePortScenarios (const std::string& ampPath, const std::string& workDir); // HardwarePortScenarios.cpp
    int usbScenarios (const std::string& workDir);                                      // UsbScenarios.cpp
}
