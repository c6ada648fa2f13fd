// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimulatedMidiSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
    // ALSA's numbers: "Midi Through" is client 14, programs get 128 and up.
    constexpr int throughClient = 14;
    constexpr int firstClient = 128;

    // Echoes everything sent to it, as ALSA's "Midi Through" port does.
    class LoopbackPeer final : public SimulatedMidiSystem::Peer
    {
    public:
        // Only the reference is kept; inputKey stays 0 until the constructor of the system has
        // added the input port and fills it in.
        explicit LoopbackPeer (SimulatedMidiSystem& s) : system (s) {}
        void messageFromApplication (const SimulatedMidiSystem::Bytes& bytes) override
        {
            // Only queues the echo: the delivery thread hands it over about 1 ms later, so the
            // application never gets its own message back inside the call that sent it.
            system.sendFromPeer (inputKey, bytes, 1.0);
        }
        SimulatedMidiSystem& system;
        int inputKey = 0;
    };
}

// An open output refers to its port by key, not by pointer, so it may outlive the port: after
// removePort a send goes nowhere and isAlive turns false. It must not outlive the system, which
// its destructor calls.
class SimulatedMidiSystem::SimOutput final : public MidiPortSystem::Output
{
public:
    SimOutput (SimulatedMidiSystem& s, int key, juce::String name)
        : system (s), portKey (key), portName (std::move (name)) {}
    ~SimOutput() override { system.closeOutput (portKey, portName); }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        const auto* data = message.getRawData();
        // Takes callbackMutex, which the delivery thread holds while it calls an input callback. A
        // send from inside such a callback would wait for itself.
        system.sendToPort (portKey, Bytes (data, data + message.getRawDataSize()));
    }

    bool isAlive() const override
    {
        // hasPort does not lock, so the caller has to.
        std::lock_guard<std::mutex> lock (system.mutex);
        return system.hasPort (portKey);
    }

private:
    SimulatedMidiSystem& system;
    int portKey;
    juce::String portName;
};

class SimulatedMidiSystem::SimInput final : public MidiPortSystem::Input
{
public:
    SimInput (SimulatedMidiSystem& s, int h, int key) : system (s), handle (h), portKey (key) {}
    // Waits for a callback in progress, so an input must not be deleted from inside a callback.
    ~SimInput() override { system.closeInput (handle); }
    void start() override { system.setInputStarted (handle, true); }
    void stop() override { system.setInputStarted (handle, false); }

    bool isAlive() const override
    {
        std::lock_guard<std::mutex> lock (system.mutex);
        return system.hasPort (portKey);
    }

private:
    SimulatedMidiSystem& system;
    int handle;
    int portKey;
};

//==============================================================================
SimulatedMidiSystem::SimulatedMidiSystem (bool withLoopback)
{
    if (withLoopback)
    {
        auto peer = std::make_unique<LoopbackPeer> (*this);
        // The output comes first because its port needs the peer's address, and the peer learns
        // its input key only afterwards. Both get the identifier 14-0, so they count as one
        // device.
        loopbackOutputKey = addOutputPort ("Midi Through Port-0", peer.get(), throughClient);
        peer->inputKey = addInputPort ("Midi Through Port-0", throughClient);
        loopbackInputKey = peer->inputKey;
        // Moving the pointer does not move the peer, so the address given to the output port stays
        // valid.
        loopback = std::move (peer);
    }

    // Started last, so that the loop never sees a half-built loopback.
    deliveryThread = std::thread ([this] { deliveryLoop(); });
}

SimulatedMidiSystem::~SimulatedMidiSystem()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Set under the mutex: otherwise the loop could check quit, miss the notification and then
        // wait for good.
        quit = true;
    }
    wake.notify_all();
    // Releases a listing that is still held, whose wait also ends on quit.
    listingReleased.notify_all();
    deliveryThread.join();
}

double SimulatedMidiSystem::nowMs()
{
    using namespace std::chrono;
    // Steady, so a change of the system time neither hurries nor delays a delivery. Due times,
    // event times and the default reader clock all use it.
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
void SimulatedMidiSystem::waitWhileListingHeld (std::unique_lock<std::mutex>& lock)
{
    if (! listingHeld)
        return;
    ++listingsWaiting;
    // One condition variable serves both directions: this tells waitUntilListingIsHeld that a
    // listing has arrived, and the next line waits for the release. Hence notify_all and a
    // predicate in each wait.
    listingReleased.notify_all();
    listingReleased.wait (lock, [this] { return ! listingHeld || quit; });
    --listingsWaiting;
}

bool SimulatedMidiSystem::waitUntilListingIsHeld (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    // The wait also ends when nothing is held any more, as no listing would then stop. The second
    // test turns that case, and a timeout, into false.
    return listingReleased.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                     [this] { return listingsWaiting > 0 || ! listingHeld; })
        && listingsWaiting > 0;
}

void SimulatedMidiSystem::holdListing (bool shouldHold)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        listingHeld = shouldHold;
    }
    listingReleased.notify_all();
}

juce::Array<juce::MidiDeviceInfo> SimulatedMidiSystem::getOutputs()
{
    std::unique_lock<std::mutex> lock (mutex);
    waitWhileListingHeld (lock);
    juce::Array<juce::MidiDeviceInfo> result;
    // Checked after the hold, so a listing that was held reports the state at its release, not at
    // its call.
    if (unavailable.isNotEmpty())
        return result;
    for (const auto& p : portList)
        if (p.isOutput)
            result.add ({ p.name, p.identifier });
    return result;
}

juce::Array<juce::MidiDeviceInfo> SimulatedMidiSystem::getInputs()
{
    std::unique_lock<std::mutex> lock (mutex);
    waitWhileListingHeld (lock);
    juce::Array<juce::MidiDeviceInfo> result;
    if (unavailable.isNotEmpty())
        return result;
    for (const auto& p : portList)
        if (! p.isOutput)
            result.add ({ p.name, p.identifier });
    return result;
}

bool SimulatedMidiSystem::refusesOpen (const juce::String& portName)
{
    // Needs the mutex. Errors are kept per thread, so that two threads opening ports at once do
    // not read each other's reason.
    auto& error = openErrors[std::this_thread::get_id()];
    if (unavailable.isNotEmpty())
    {
        error = unavailable;
        return true;
    }
    if (const auto held = heldPorts.find (portName); held != heldPorts.end())
    {
        error = held->second;
        return true;
    }
    // Comes last, so an open refused for a stated reason uses up none of the failures set by
    // failNextOpens. A failure from here leaves the error text empty.
    return shouldFailOpen();
}

void SimulatedMidiSystem::holdPort (const juce::String& portName, const juce::String& why)
{
    std::lock_guard<std::mutex> lock (mutex);
    // An empty reason releases the port. Ports are held by name, so an output and an input of the
    // same name are held together.
    if (why.isEmpty())
        heldPorts.erase (portName);
    else
        heldPorts[portName] = why;
}

juce::String SimulatedMidiSystem::getLastOpenError() const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto found = openErrors.find (std::this_thread::get_id());
    return found != openErrors.end() ? found->second : juce::String();
}

void SimulatedMidiSystem::setUnavailable (const juce::String& why)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Affects listings and new opens only: handles already open go on sending and receiving.
    unavailable = why;
}

juce::String SimulatedMidiSystem::getUnavailableReason() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return unavailable;
}

bool SimulatedMidiSystem::shouldFailOpen()
{
    // Counted failures come before random ones and draw no random number, so they do not shift the
    // seeded sequence. After failNextOpens (2), two opens fail here and the third is left to the
    // probability.
    if (failOpens > 0)
    {
        --failOpens;
        return true;
    }
    return failProbability > 0.0 && failRandom.nextDouble() < failProbability;
}

std::unique_ptr<MidiPortSystem::Output> SimulatedMidiSystem::openOutput (const juce::String& identifier)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Cleared first, so that an unknown identifier does not report the reason of an earlier
    // failure on this thread.
    openErrors[std::this_thread::get_id()] = {};

    auto it = std::find_if (portList.begin(), portList.end(),
                            [&] (const Port& p) { return p.isOutput && p.identifier == identifier; });
    if (it == portList.end() || refusesOpen (it->name))
        return nullptr;

    // Balanced by closeOutput, which the handle's destructor calls.
    ++numOpenOutputs;
    record (Event::openOutput, it->name);
    return std::make_unique<SimOutput> (*this, it->key, it->name);
}

std::unique_ptr<MidiPortSystem::Input> SimulatedMidiSystem::openInput (const juce::String& identifier,
                                                                       juce::MidiInputCallback* callback)
{
    std::lock_guard<std::mutex> lock (mutex);
    openErrors[std::this_thread::get_id()] = {};

    auto it = std::find_if (portList.begin(), portList.end(),
                            [&] (const Port& p) { return ! p.isOutput && p.identifier == identifier; });
    if (it == portList.end() || callback == nullptr || refusesOpen (it->name))
        return nullptr;

    // Counted by port name, and only for opens that passed the checks above; those refused earlier
    // leave this count as it was.
    if (auto failing = failInputOpens.find (it->name); failing != failInputOpens.end() && failing->second > 0)
    {
        --failing->second;
        return nullptr;
    }

    const int handle = nextHandle++;
    // Opened but not started: deliveryLoop passes over it until start is called.
    openInputs[handle] = { it->key, callback, false };
    record (Event::openInput, it->name);
    return std::make_unique<SimInput> (*this, handle, it->key);
}

void SimulatedMidiSystem::closeOutput (int, const juce::String& portName)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Counts handles, not ports, so it falls even when the port was removed first. The handle
    // brings its own copy of the name for the same reason.
    --numOpenOutputs;
    record (Event::closeOutput, portName);
}

void SimulatedMidiSystem::setInputStarted (int handle, bool started)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto it = openInputs.find (handle);
    // A repeated start or stop must change nothing, or numStartedInputs would drift and the reader
    // would end too early or not at all.
    if (it == openInputs.end() || it->second.started == started)
        return;

    it->second.started = started;
    if (started)
        inputStarted();
    else
        inputStopped();

    // Only starts are recorded; a stop leaves no event.
    if (started)
    {
        auto port = std::find_if (portList.begin(), portList.end(),
                                  [&] (const Port& p) { return p.key == it->second.portKey; });
        record (Event::startInput, port != portList.end() ? port->name : juce::String());
    }
}

void SimulatedMidiSystem::closeInput (int handle)
{
    // Waits for a callback in progress, as deleting a JUCE input does.
    std::lock_guard<std::mutex> callbackLock (callbackMutex);
    // Always callbackMutex before mutex, as in removePort, sendToPort and deliveryLoop. The
    // opposite order in one place could deadlock.
    std::lock_guard<std::mutex> lock (mutex);

    auto it = openInputs.find (handle);
    if (it == openInputs.end())
        return;

    auto port = std::find_if (portList.begin(), portList.end(),
                              [&] (const Port& p) { return p.key == it->second.portKey; });
    record (Event::closeInput, port != portList.end() ? port->name : juce::String());
    // Deleting a started input counts as stopping it, so closing the last one also ends the
    // reader.
    if (it->second.started)
        inputStopped();
    openInputs.erase (it);
}

//==============================================================================
int SimulatedMidiSystem::addPort (const juce::String& name, bool isOutput, Peer* peer, int client)
{
    std::lock_guard<std::mutex> lock (mutex);

    const auto clientInUse = [this] (int c) {
        return std::any_of (portList.begin(), portList.end(), [c] (const Port& p) { return p.client == c; });
    };

    // Takes the lowest free number: with 128 and 130 in use, the new port gets 129. A client
    // number is free again once its last port is removed.
    if (client < 0)
        for (client = firstClient; clientInUse (client); ++client) {}

    // A client's ports are numbered in order; an output and an input
    // added to one client share port 0, as one port that is both.
    int port = 0;
    // Compares only ports of the same direction. With output 14-0 present, an input added to
    // client 14 also becomes 14-0, while a second output becomes 14-1.
    while (std::any_of (portList.begin(), portList.end(), [&] (const Port& p) {
        return p.client == client && p.isOutput == isOutput && p.identifier == juce::String (client) + "-" + juce::String (port);
    }))
        ++port;

    // Keys are never reused, though identifiers may be. A handle to a removed port therefore stays
    // dead even when a port with the same identifier is added later.
    const int key = nextKey++;
    portList.push_back ({ key, isOutput, name, juce::String (client) + "-" + juce::String (port), peer, client });
    return key;
}

int SimulatedMidiSystem::addOutputPort (const juce::String& name, Peer* peer, int client)
{
    return addPort (name, true, peer, client);
}

int SimulatedMidiSystem::addInputPort (const juce::String& name, int client)
{
    // An input has no peer: what reaches it comes from sendFromPeer, not from sendToPort.
    return addPort (name, false, nullptr, client);
}

bool SimulatedMidiSystem::isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const
{
    // Compares the client number before the dash: 128-0 and 128-1 are one device, 14-0 and 128-0
    // are not.
    return output.identifier.upToFirstOccurrenceOf ("-", false, false)
        == input.identifier.upToFirstOccurrenceOf ("-", false, false);
}

bool SimulatedMidiSystem::hasPort (int key) const
{
    // Expects the mutex to be held.
    return std::any_of (portList.begin(), portList.end(), [key] (const Port& p) { return p.key == key; });
}

int SimulatedMidiSystem::getClient (int key) const
{
    std::lock_guard<std::mutex> lock (mutex);
    for (const auto& p : portList)
        if (p.key == key)
            return p.client;
    return -1;
}

juce::String SimulatedMidiSystem::getIdentifier (int key) const
{
    std::lock_guard<std::mutex> lock (mutex);
    for (const auto& p : portList)
        if (p.key == key)
            return p.identifier;
    return {};
}

void SimulatedMidiSystem::addRoute (int fromKey, int toKey)
{
    std::lock_guard<std::mutex> lock (mutex);
    // From one output to another: the second one's peer also receives what is sent on the first.
    // Neither keys nor duplicates are checked, so a route added twice delivers twice.
    routes.emplace_back (fromKey, toKey);
}

void SimulatedMidiSystem::removeRoute (int fromKey, int toKey)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Removes every copy of the route, however often it was added.
    routes.erase (std::remove (routes.begin(), routes.end(), std::make_pair (fromKey, toKey)), routes.end());
}

void SimulatedMidiSystem::addInputRoute (int fromKey, int toKey)
{
    std::lock_guard<std::mutex> lock (mutex);
    // From one input to another: what a peer sends to the first also arrives on the second.
    inputRoutes.emplace_back (fromKey, toKey);
}

void SimulatedMidiSystem::removeInputRoute (int fromKey, int toKey)
{
    std::lock_guard<std::mutex> lock (mutex);
    inputRoutes.erase (std::remove (inputRoutes.begin(), inputRoutes.end(), std::make_pair (fromKey, toKey)),
                       inputRoutes.end());
}

bool SimulatedMidiSystem::getRoutes (std::vector<Route>& found)
{
    std::lock_guard<std::mutex> lock (mutex);
    // False means that routes cannot be told, which differs from true with nothing added. `found`
    // is left untouched.
    if (! tellsRoutes)
        return false;

    // Looks the key up itself because getIdentifier would lock the mutex a second time. A key that
    // is not listed gives an empty identifier.
    const auto identifierOf = [this] (int key) {
        for (const auto& p : portList)
            if (p.key == key)
                return p.identifier;
        return juce::String();
    };
    // A route from an output passes on what that port's device sends out,
    // as a subscription from its readable side; a route between inputs goes
    // into the writable side of the second one's device.
    for (const auto& [from, to] : routes)
        found.push_back ({ identifierOf (from), identifierOf (to) });
    for (const auto& [from, to] : inputRoutes)
        found.push_back ({ identifierOf (from), identifierOf (to) });
    return true;
}

void SimulatedMidiSystem::setTellsRoutes (bool shouldTell)
{
    std::lock_guard<std::mutex> lock (mutex);
    tellsRoutes = shouldTell;
}

void SimulatedMidiSystem::removePort (int key)
{
    // Taking the callback lock makes sure that no peer of the port is still
    // being called once this returns.
    std::lock_guard<std::mutex> callbackLock (callbackMutex);
    // Open handles to the port stay registered until their owners delete them, and a started input
    // still counts for the reader. Messages already queued for the port are dropped when they fall
    // due.
    std::lock_guard<std::mutex> lock (mutex);
    portList.erase (std::remove_if (portList.begin(), portList.end(),
                                    [key] (const Port& p) { return p.key == key; }),
                    portList.end());
    routes.erase (std::remove_if (routes.begin(), routes.end(),
                                  [key] (const std::pair<int, int>& r) { return r.first == key || r.second == key; }),
                  routes.end());
    inputRoutes.erase (std::remove_if (inputRoutes.begin(), inputRoutes.end(),
                                       [key] (const std::pair<int, int>& r) { return r.first == key || r.second == key; }),
                       inputRoutes.end());
}

void SimulatedMidiSystem::sendToPort (int outputKey, const Bytes& bytes)
{
    // Peers are called under the callback lock, so that removePort can wait
    // for a call in progress.
    std::lock_guard<std::mutex> callbackLock (callbackMutex);
    // Collected under the mutex but called after its release, because a peer may answer at once
    // through sendFromPeer, which takes the mutex itself.
    std::vector<Peer*> peers;
    {
        std::lock_guard<std::mutex> lock (mutex);
        auto it = std::find_if (portList.begin(), portList.end(),
                                [&] (const Port& p) { return p.key == outputKey; });
        if (it == portList.end())
            return;   // unplugged: the bytes go nowhere

        peers.push_back (it->peer);
        // Recorded once, for the port that was addressed; copies passed on by routes leave no
        // event.
        record (Event::send, it->name, bytes);

        // Routes are followed for one step only. With routes 1 to 3 and 3 to 5, a message sent on
        // 1 reaches the peers of 1 and 3, but not that of 5.
        for (const auto& [from, to] : routes)
            if (from == outputKey)
                for (const auto& p : portList)
                    if (p.key == to)
                        peers.push_back (p.peer);
    }

    for (auto* peer : peers)
        if (peer != nullptr)
            peer->messageFromApplication (bytes);
}

void SimulatedMidiSystem::sendFromPeer (int inputKey, const Bytes& bytes, double delayMs)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        const double due = nowMs() + delayMs;
        // One step here too: a copy that arrives on `to` is not passed on by routes that start
        // there. The copies share the due time of the original.
        for (const auto& [from, to] : inputRoutes)
            if (from == inputKey)
                deliveries.push ({ due, nextSequence++, to, bytes });
        deliveries.push ({ due, nextSequence++, inputKey, bytes });
    }
    // The loop may be sleeping towards a later message, so it has to look at the queue again.
    wake.notify_all();
}

void SimulatedMidiSystem::failNextOpens (int count)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Replaces what was left of an earlier count; 0 cancels it.
    failOpens = count;
}

void SimulatedMidiSystem::failNextInputOpens (const juce::String& portName, int count)
{
    std::lock_guard<std::mutex> lock (mutex);
    failInputOpens[portName] = count;
}

void SimulatedMidiSystem::setOpenFailureProbability (double probability, unsigned int seed)
{
    std::lock_guard<std::mutex> lock (mutex);
    failProbability = probability;
    // The same seed gives the same run of failures for the same order of opens.
    failRandom.setSeed (static_cast<juce::int64> (seed));
}

void SimulatedMidiSystem::setRecordEvents (bool shouldRecord)
{
    std::lock_guard<std::mutex> lock (mutex);
    recordEvents = shouldRecord;
}

void SimulatedMidiSystem::record (Event::Kind kind, const juce::String& port, Bytes bytes)
{
    // Called with the mutex held, so the time is taken in the order of the entries and the list
    // never goes back in time.
    if (recordEvents)
        events.push_back ({ kind, port, std::move (bytes), nowMs() });
}

std::vector<SimulatedMidiSystem::Event> SimulatedMidiSystem::getEvents() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return events;
}

void SimulatedMidiSystem::clearEvents()
{
    std::lock_guard<std::mutex> lock (mutex);
    events.clear();
}

int SimulatedMidiSystem::getNumOpenInputs() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return static_cast<int> (openInputs.size());
}

int SimulatedMidiSystem::getNumOpenOutputs() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return numOpenOutputs;
}

int SimulatedMidiSystem::getNumPendingDeliveries() const
{
    std::lock_guard<std::mutex> lock (mutex);
    // The message being delivered has already left the queue. Without counting it, waitUntilIdle
    // could return while a callback is still running.
    return static_cast<int> (deliveries.size()) + (delivering ? 1 : 0);
}

bool SimulatedMidiSystem::waitUntilIdle (int timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    // Messages not yet due count as pending, so one delayed beyond the timeout makes this return
    // false.
    while (getNumPendingDeliveries() > 0)
    {
        if (nowMs() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

//==============================================================================
void SimulatedMidiSystem::setReaderClock (std::function<double()> clock)
{
    std::lock_guard<std::mutex> lock (mutex);
    readerClock = std::move (clock);
}

double SimulatedMidiSystem::readerNow() const
{
    // Called with the mutex held, so a supplied clock must not call back into this class's locking
    // methods.
    return readerClock ? readerClock() : nowMs();
}

void SimulatedMidiSystem::updateReader()
{
    // No timer ends the reader; the step from ending to stopped is made when a start, a stop or a
    // delivery next looks.
    if (reader == Reader::ending && readerNow() >= readerEndMs)
        reader = Reader::stopped;
}

void SimulatedMidiSystem::inputStarted()
{
    // First, so that a reader whose last poll is already over counts as stopped and can be started
    // again.
    updateReader();

    // A reader that is still ending cannot be started again, and it ends anyway.
    if (++numStartedInputs == 1 && reader == Reader::stopped)
    {
        // Reached only when the count goes from zero to one. If that happens while the reader is
        // still ending, none runs and messages are dropped, even if more inputs start, until all
        // are stopped and one is started after the end.
        reader = Reader::running;
        readerStartMs = readerNow();
    }
}

void SimulatedMidiSystem::inputStopped()
{
    updateReader();

    if (--numStartedInputs == 0 && reader == Reader::running)
    {
        // It notices at the end of its current poll.
        const double now = readerNow();
        // Rounds up to the next poll boundary. With polls of 100 ms from 1000, a stop at 1250
        // gives floor (2.5) + 1 = 3 and an end at 1300. A stop exactly at 1200 also gives 3, one
        // whole poll more.
        const double polls = std::floor ((now - readerStartMs) / readerPollMs) + 1.0;
        reader = Reader::ending;
        readerEndMs = readerStartMs + polls * readerPollMs;
    }
}

bool SimulatedMidiSystem::isReaderRunning() const
{
    std::lock_guard<std::mutex> lock (mutex);
    // An ending reader already counts as not running, so no update is needed first.
    return reader == Reader::running;
}

void SimulatedMidiSystem::deliveryLoop()
{
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        // Checked before the queue, so messages still waiting at destruction are dropped.
        if (quit)
            return;

        if (deliveries.empty())
        {
            wake.wait (lock);
            // Starts over instead of trusting the wake-up, which may be spurious or caused by
            // quit.
            continue;
        }

        const double wait = deliveries.top().due - nowMs();
        if (wait > 0.0)
        {
            // Wakes early for a new message, which may be due sooner than the one it was waiting
            // for.
            wake.wait_for (lock, std::chrono::duration<double, std::milli> (wait));
            continue;
        }

        Delivery next = deliveries.top();
        deliveries.pop();
        // Set under the same lock as the pop, so the pending count never dips to zero in between.
        delivering = true;
        // Released before callbackMutex is taken, since other threads hold callbackMutex while
        // they wait for this one.
        lock.unlock();

        {
            std::lock_guard<std::mutex> callbackLock (callbackMutex);
            std::vector<juce::MidiInputCallback*> targets;
            {
                std::lock_guard<std::mutex> stateLock (mutex);
                // Reader, port and started inputs are judged when the message falls due, not when
                // it was sent. One that finds no target is lost, not kept for later.
                updateReader();
                const bool portPresent = std::any_of (portList.begin(), portList.end(),
                                                      [&] (const Port& p) { return p.key == next.inputKey; });
                if (portPresent && reader == Reader::running)
                    for (const auto& [handle, input] : openInputs)
                        if (input.portKey == next.inputKey && input.started)
                            targets.push_back (input.callback);
            }

            if (! targets.empty() && ! next.bytes.empty())
            {
                const juce::MidiMessage message (next.bytes.data(), static_cast<int> (next.bytes.size()),
                                                 juce::Time::getMillisecondCounter() * 0.001);
                // The mutex is free here, so a callback may list or open ports. callbackMutex is
                // held, so it must not send, close an input or remove a port.
                for (auto* callback : targets)
                    callback->handleIncomingMidiMessage (nullptr, message);
            }
        }

        // Taken again before the flag changes, and because the top of the loop expects to hold it.
        lock.lock();
        delivering = false;
    }
}
