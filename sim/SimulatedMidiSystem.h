// Voxmark Updater - an in-process MIDI system for tests, benchmarks and the demo.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// Ports appear and vanish at any moment; peers sit behind them. What the
// application sends on an output reaches that port's peer at once, on the
// sending thread. What a peer sends arrives, after an optional delay, on the
// system's own delivery thread at every open and started input of its port,
// as JUCE delivers from its MIDI input thread. Deleting an input waits for a
// delivery in progress to it, as JUCE's does.
//
// The delivery thread behaves like JUCE 7.0.5's shared reader on ALSA: it
// starts when the count of started inputs goes from 0 to 1; when the count
// drops to 0 it is told to end and does so at the end of its 100 ms poll,
// delivering nothing meanwhile. An input started before it has ended cannot
// restart it: nothing is delivered until every input is stopped again and
// the reader has ended.
class SimulatedMidiSystem : public MidiPortSystem
{
public:
    using Bytes = std::vector<unsigned char>;

    // Receives what the application sends on the peer's output port.
    class Peer
    {
    public:
        virtual ~Peer() = default;
        virtual void messageFromApplication (const Bytes& bytes) = 0;
    };

    // What the ports saw, in order, for assertions on the probe order.
    struct Event
    {
        enum Kind { openOutput, openInput, startInput, closeOutput, closeInput, send };
        Kind kind;
        juce::String port;   // port name
        Bytes bytes;         // for send
        double timeMs;
    };

    // With a loopback, "Midi Through Port-0" is listed first in both lists
    // and echoes whatever is sent to it.
    explicit SimulatedMidiSystem (bool withLoopback = true);
    ~SimulatedMidiSystem() override;

    // MidiPortSystem
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;
    std::unique_ptr<Input> openInput (const juce::String& identifier,
                                      juce::MidiInputCallback* callback) override;
    // As on ALSA: one client, and the system knows it.
    bool isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const override;
    bool knowsDevices() const override { return true; }

    // Ports. Keys identify a port for its whole life. Identifiers are
    // "client-port" as on ALSA: a port added without a client gets a new
    // client, the lowest number free at that moment, so a device that goes
    // and comes back gets its old identifier again. Handles opened on a port
    // die with it and never reach the port that comes back. An output and an
    // input added on one client are one device, with one identifier, as a
    // sequencer port that is both. `peer` must outlive the port.
    int addOutputPort (const juce::String& name, Peer* peer, int client = -1);
    int addInputPort (const juce::String& name, int client = -1);
    void removePort (int key);
    int getLoopbackOutputKey() const noexcept { return loopbackOutputKey; }
    int getLoopbackInputKey() const noexcept  { return loopbackInputKey; }
    int getClient (int key) const;
    juce::String getIdentifier (int key) const;

    // A connection someone made from output `fromKey` to output `toKey`:
    // what the application sends on the first also reaches the second's peer.
    // It goes with either port.
    void addRoute (int fromKey, int toKey);
    void removeRoute (int fromKey, int toKey);
    // A connection someone made from a peer's MIDI out into a loopback:
    // what arrives on input `fromKey` also arrives on input `toKey`, just
    // before it (as through "Midi Through" into the program first, seen on
    // a sequencer). It goes with either port.
    void addInputRoute (int fromKey, int toKey);
    void removeInputRoute (int fromKey, int toKey);

    // The routes above, as ALSA tells its subscriptions (unless told not
    // to, as a system that cannot tell).
    bool getRoutes (std::vector<Route>& found) override;
    void setTellsRoutes (bool shouldTell);

    // Listing blocks while held, as a thread stalls in a suspend.
    void holdListing (bool shouldHold);
    // While held: true once a listing is blocked (its caller stalled there),
    // false after the timeout.
    bool waitUntilListingIsHeld (int timeoutMs);

    // A peer sends on its input port; delivered after `delayMs`.
    void sendFromPeer (int inputKey, const Bytes& bytes, double delayMs = 0.0);

    // Opening fails for the next `count` opens, or for every open whose
    // random draw falls below `probability` (0 = never).
    void failNextOpens (int count);
    // The next `count` opens of the input port named `portName` fail, as when
    // the port vanishes between a listing and the open.
    void failNextInputOpens (const juce::String& portName, int count);
    void setOpenFailureProbability (double probability, unsigned int seed);
    // Every open of a port named `portName` fails with `why` (empty: opens
    // again), as when another program holds the device.
    void holdPort (const juce::String& portName, const juce::String& why);
    juce::String getLastOpenError() const override;

    // While `why` is not empty there is no MIDI system: nothing is listed,
    // nothing opens, and getUnavailableReason says `why`.
    void setUnavailable (const juce::String& why);
    juce::String getUnavailableReason() const override;

    // Events are recorded unless switched off (a long-running demo).
    void setRecordEvents (bool shouldRecord);
    std::vector<Event> getEvents() const;
    void clearEvents();
    int getNumOpenInputs() const;
    int getNumOpenOutputs() const;
    int getNumPendingDeliveries() const;
    // True while the reader delivers (see above).
    bool isReaderRunning() const;

    static constexpr double readerPollMs = 100.0;
    // The clock of the reader's polls, in ms (nowMs unless set): a test that
    // holds it still can start an input inside the reader's last poll
    // whatever the machine's load. Set it before any input starts.
    void setReaderClock (std::function<double()> clock);
    // Blocks until no delivery is pending or running (or the timeout passes).
    bool waitUntilIdle (int timeoutMs);

    static double nowMs();

private:
    struct Port
    {
        int key;
        bool isOutput;
        juce::String name;
        juce::String identifier;
        Peer* peer;
        int client;
    };

    class SimOutput;
    class SimInput;
    friend class SimOutput;
    friend class SimInput;

    struct OpenInput
    {
        int portKey;
        juce::MidiInputCallback* callback;
        bool started;
    };

    struct Delivery
    {
        double due;
        long sequence;
        int inputKey;
        Bytes bytes;
        bool operator> (const Delivery& other) const
        {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    bool shouldFailOpen();
    // Records why, for getLastOpenError. Under the lock.
    bool refusesOpen (const juce::String& portName);   // under mutex
    int addPort (const juce::String& name, bool isOutput, Peer* peer, int client);
    bool hasPort (int key) const;   // under mutex
    void waitWhileListingHeld (std::unique_lock<std::mutex>& lock);
    void record (Event::Kind kind, const juce::String& port, Bytes bytes = {});   // under mutex
    void sendToPort (int outputKey, const Bytes& bytes);
    void closeInput (int handle);
    void closeOutput (int handle, const juce::String& portName);
    void setInputStarted (int handle, bool started);
    void deliveryLoop();
    void inputStarted();    // under mutex
    void inputStopped();    // under mutex
    void updateReader();    // under mutex
    double readerNow() const;   // under mutex

    enum class Reader { stopped, running, ending };

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::vector<Port> portList;
    std::vector<std::pair<int, int>> routes;
    std::vector<std::pair<int, int>> inputRoutes;
    bool listingHeld = false;
    int listingsWaiting = 0;
    bool tellsRoutes = true;
    std::condition_variable listingReleased;
    std::map<int, OpenInput> openInputs;
    int numOpenOutputs = 0;
    int nextKey = 1;
    int nextHandle = 1;
    long nextSequence = 0;
    int failOpens = 0;
    std::map<juce::String, int> failInputOpens;
    std::map<juce::String, juce::String> heldPorts;   // name -> why
    juce::String unavailable;
    std::map<std::thread::id, juce::String> openErrors;   // per opening thread
    double failProbability = 0.0;
    juce::Random failRandom;
    std::vector<Event> events;
    bool recordEvents = true;
    std::priority_queue<Delivery, std::vector<Delivery>, std::greater<Delivery>> deliveries;
    bool delivering = false;
    bool quit = false;
    int numStartedInputs = 0;
    Reader reader = Reader::stopped;
    double readerStartMs = 0.0;
    double readerEndMs = 0.0;
    std::function<double()> readerClock;

    // Held while a callback runs; deleting an input takes it too.
    std::mutex callbackMutex;

    std::unique_ptr<Peer> loopback;
    int loopbackOutputKey = 0;
    int loopbackInputKey = 0;
    std::thread deliveryThread;

    JUCE_DECLARE_NON_COPYABLE (SimulatedMidiSystem)
};
