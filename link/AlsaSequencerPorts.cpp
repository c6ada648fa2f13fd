// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/AlsaSequencerPorts.h"

#if JUCE_LINUX

 #include <alsa/asoundlib.h>

 #include <algorithm>
 #include <atomic>
 #include <cerrno>
 #include <cstdio>
 #include <unistd.h>

namespace
{
    // Without a sequencer (no /dev/snd/seq) it is tried again now and then.
    constexpr juce::uint32 reopenIntervalMs = 1000;

    // alsa-lib prints its errors on stderr (for example on every listing
    // when /dev/snd/seq is missing). The program reports nothing there.
    void silentAlsaErrorHandler (const char*, int, const char*, int, const char*, ...) {}

    juce::String sequencerClientName()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationName();
        return "JUCE";
    }

    // A port as JUCE identifies it.
    juce::String identifierOf (int client, int port)
    {
        return juce::String (client) + "-" + juce::String (port);
    }

    bool parseIdentifier (const juce::String& identifier, int& client, int& port)
    {
        const auto clientText = identifier.upToFirstOccurrenceOf ("-", false, false);
        const auto portText = identifier.fromFirstOccurrenceOf ("-", false, false);
        if (! clientText.containsOnly ("0123456789") || ! portText.containsOnly ("0123456789")
            || clientText.isEmpty() || portText.isEmpty())
            return false;
        client = clientText.getIntValue();
        port = portText.getIntValue();
        return true;
    }

    // The sequencer's pid of a user client is that of the thread that opened it.
    bool isThreadOfThisProcess (int pid)
    {
        if (pid <= 0)
            return false;
        if (pid == static_cast<int> (::getpid()))
            return true;
        char path[40];
        std::snprintf (path, sizeof (path), "/proc/self/task/%d", pid);
        return ::access (path, F_OK) == 0;
    }
}

// What a handle knows of its port: dead once the port has gone. Shared by the
// handle and the listing, which marks it; either may go first.
struct AlsaSequencerPorts::PortWatch
{
    int client = -1, port = -1;         // the port opened
    int ownClient = -1, ownPort = -1;   // JUCE's port subscribed to it, -1 if unknown
    bool isInput = false;
    std::atomic<bool> alive { true };
};

class AlsaSequencerPorts::OutputHandle final : public MidiPortSystem::Output
{
public:
    OutputHandle (std::unique_ptr<juce::MidiOutput> d, std::shared_ptr<const PortWatch> w)
        : device (std::move (d)), watch (std::move (w)) {}
    void sendMessageNow (const juce::MidiMessage& m) override { device->sendMessageNow (m); }
    bool isAlive() const override { return watch->alive.load(); }

private:
    std::unique_ptr<juce::MidiOutput> device;
    std::shared_ptr<const PortWatch> watch;
};

class AlsaSequencerPorts::InputHandle final : public MidiPortSystem::Input
{
public:
    InputHandle (std::unique_ptr<juce::MidiInput> d, std::shared_ptr<const PortWatch> w)
        : device (std::move (d)), watch (std::move (w)) {}
    ~InputHandle() override { device->stop(); }
    void start() override { device->start(); }
    void stop() override { device->stop(); }
    bool isAlive() const override { return watch->alive.load(); }

private:
    std::unique_ptr<juce::MidiInput> device;
    std::shared_ptr<const PortWatch> watch;
};

//==============================================================================
AlsaSequencerPorts::AlsaSequencerPorts()
{
    snd_lib_error_set_handler (silentAlsaErrorHandler);
    const std::lock_guard<std::mutex> sl (lock);
    openSequencer();
}

AlsaSequencerPorts::~AlsaSequencerPorts()
{
    if (sequencer != nullptr)
        snd_seq_close (sequencer);
}

juce::Array<juce::MidiDeviceInfo> AlsaSequencerPorts::getOutputs()
{
    return listPorts (SND_SEQ_PORT_CAP_SUBS_WRITE);
}

juce::Array<juce::MidiDeviceInfo> AlsaSequencerPorts::getInputs()
{
    return listPorts (SND_SEQ_PORT_CAP_SUBS_READ);
}

std::unique_ptr<MidiPortSystem::Output> AlsaSequencerPorts::openOutput (const juce::String& identifier)
{
    const std::lock_guard<std::mutex> sl (lock);
    auto watch = beginOpen (identifier, false);
    auto device = juce::MidiOutput::openDevice (identifier);
    if (! endOpen (device != nullptr, watch))
        return nullptr;
    return std::make_unique<OutputHandle> (std::move (device), std::move (watch));
}

std::unique_ptr<MidiPortSystem::Input> AlsaSequencerPorts::openInput (const juce::String& identifier,
                                                                      juce::MidiInputCallback* callback)
{
    const std::lock_guard<std::mutex> sl (lock);
    auto watch = beginOpen (identifier, true);
    auto device = juce::MidiInput::openDevice (identifier, callback);
    if (! endOpen (device != nullptr, watch))
        return nullptr;
    return std::make_unique<InputHandle> (std::move (device), std::move (watch));
}

juce::String AlsaSequencerPorts::getUnavailableReason() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return unavailable;
}

juce::String AlsaSequencerPorts::getLastOpenError() const
{
    const std::lock_guard<std::mutex> sl (lock);
    const auto found = openErrors.find (std::this_thread::get_id());
    return found != openErrors.end() ? found->second : juce::String();
}

bool AlsaSequencerPorts::isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const
{
    int outClient = -1, outPort = -1, inClient = -1, inPort = -1;
    return parseIdentifier (output.identifier, outClient, outPort)
        && parseIdentifier (input.identifier, inClient, inPort)
        && outClient == inClient;
}

// The kernel's wrapper of a raw MIDI device, which it opens without sharing
// for a subscription.
bool AlsaSequencerPorts::isExclusive (const juce::String& identifier) const
{
    int client = -1, port = -1;
    const std::lock_guard<std::mutex> sl (lock);
    if (sequencer == nullptr || ! parseIdentifier (identifier, client, port))
        return false;

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_client_info_alloca (&clientInfo);
    snd_seq_port_info_alloca (&portInfo);
    if (snd_seq_get_any_client_info (sequencer, client, clientInfo) < 0
        || snd_seq_get_any_port_info (sequencer, client, port, portInfo) < 0)
        return false;

    return snd_seq_client_info_get_type (clientInfo) == SND_SEQ_KERNEL_CLIENT
        && snd_seq_client_info_get_card (clientInfo) >= 0
        && (snd_seq_port_info_get_type (portInfo) & SND_SEQ_PORT_TYPE_HARDWARE) != 0;
}

// Every port's read subscribers, over the clients JUCE lists. A subscription
// with either end in a client of ours is how we listen or send, not a route;
// one to or from a port that is not listed (a program's private port) is not
// among the ports.
bool AlsaSequencerPorts::getRoutes (std::vector<Route>& routes)
{
    routes.clear();
    const std::lock_guard<std::mutex> sl (lock);
    if (sequencer == nullptr)
        return false;

    juceClients.clear();
    for (auto& weak : watches)
        if (auto watch = weak.lock())
            if (watch->ownClient >= 0 && std::find (juceClients.begin(), juceClients.end(), watch->ownClient) == juceClients.end())
                juceClients.push_back (watch->ownClient);

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_client_info_alloca (&clientInfo);
    snd_seq_port_info_alloca (&portInfo);
    snd_seq_query_subscribe_alloca (&query);

    seenPorts.clear();
    snd_seq_client_info_set_client (clientInfo, 0);
    while (snd_seq_query_next_client (sequencer, clientInfo) == 0)
    {
        const int client = snd_seq_client_info_get_client (clientInfo);
        const bool ours = isOwnClient (client, snd_seq_client_info_get_pid (clientInfo),
                                       snd_seq_client_info_get_name (clientInfo));
        snd_seq_port_info_set_client (portInfo, client);
        snd_seq_port_info_set_port (portInfo, -1);
        while (snd_seq_query_next_port (sequencer, portInfo) == 0)
            seenPorts.push_back ({ client, snd_seq_port_info_get_port (portInfo),
                                   snd_seq_port_info_get_capability (portInfo), ours });
    }

    const auto before = [] (const SeenPort& a, const SeenPort& b) {
        return a.client != b.client ? a.client < b.client : a.port < b.port;
    };
    std::sort (seenPorts.begin(), seenPorts.end(), before);

    for (const auto& from : seenPorts)
    {
        if (from.ours || (from.capability & SND_SEQ_PORT_CAP_SUBS_READ) == 0)
            continue;

        const snd_seq_addr_t root { static_cast<unsigned char> (from.client), static_cast<unsigned char> (from.port) };
        snd_seq_query_subscribe_set_root (query, &root);
        snd_seq_query_subscribe_set_type (query, SND_SEQ_QUERY_SUBS_READ);
        snd_seq_query_subscribe_set_index (query, 0);

        while (snd_seq_query_port_subscribers (sequencer, query) >= 0)
        {
            const auto* addr = snd_seq_query_subscribe_get_addr (query);
            SeenPort key;
            key.client = addr->client;
            key.port = addr->port;
            const auto to = std::lower_bound (seenPorts.begin(), seenPorts.end(), key, before);
            if (to != seenPorts.end() && to->client == key.client && to->port == key.port
                && ! to->ours && (to->capability & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0)
                routes.push_back ({ identifierOf (from.client, from.port), identifierOf (to->client, to->port) });
            snd_seq_query_subscribe_set_index (query, snd_seq_query_subscribe_get_index (query) + 1);
        }
    }
    return true;
}

//==============================================================================
void AlsaSequencerPorts::openSequencer()
{
    lastOpenAttempt = juce::Time::getMillisecondCounter();
    if (const int result = snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); result < 0)
    {
        sequencer = nullptr;
        // Short: the window's status line shows it.
        unavailable = result == -ENOENT ? juce::String ("/dev/snd/seq is missing")
                    : result == -EACCES || result == -EPERM ? juce::String ("/dev/snd/seq may not be opened")
                    : "/dev/snd/seq: " + juce::String (snd_strerror (result)).toLowerCase();
        return;
    }
    unavailable = {};
    clientName = sequencerClientName();
    snd_seq_set_client_name (sequencer, clientName.toRawUTF8());
    clientId = snd_seq_client_id (sequencer);

    // The System Announce port tells when ports and clients go. Ours can be
    // written to but not subscribed to by others, so no program lists it as
    // a MIDI port.
    const int port = snd_seq_create_simple_port (sequencer, "announcements", SND_SEQ_PORT_CAP_WRITE,
                                                 SND_SEQ_PORT_TYPE_APPLICATION);
    announced = port >= 0
             && snd_seq_connect_from (sequencer, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) == 0;
}

void AlsaSequencerPorts::markDead (int client, int port)
{
    for (auto& weak : watches)
        if (auto watch = weak.lock())
            if (watch->client == client && (port < 0 || watch->port == port))
                watch->alive.store (false);
}

// Reads what the sequencer announced since the last time, without waiting. A
// port that went, or whose identifier started again (so the old one went),
// kills the handles opened on it. When announcements were lost (the queue
// overflowed while nobody listed, as in a suspend) or cannot be read, each
// handle's subscription is looked at instead: the kernel drops it with either
// port.
void AlsaSequencerPorts::readAnnouncements()
{
    bool lost = ! announced;

    for (int n = 0; announced && n < 10000; ++n)
    {
        snd_seq_event_t* event = nullptr;
        const int result = snd_seq_event_input (sequencer, &event);
        if (result == -EAGAIN)
            break;
        if (result < 0)
        {
            // -ENOSPC: the kernel emptied the queue; newer events follow.
            lost = true;
            if (result == -ENOSPC)
                continue;
            break;
        }
        if (event == nullptr)
            continue;

        switch (event->type)
        {
            case SND_SEQ_EVENT_PORT_EXIT:
            case SND_SEQ_EVENT_PORT_START:
                markDead (event->data.addr.client, event->data.addr.port);
                break;
            case SND_SEQ_EVENT_CLIENT_EXIT:
            case SND_SEQ_EVENT_CLIENT_START:
                markDead (event->data.addr.client, -1);
                break;
            default:
                break;
        }
    }

    watches.erase (std::remove_if (watches.begin(), watches.end(),
                                   [] (const std::weak_ptr<PortWatch>& w) { return w.expired(); }),
                   watches.end());

    if (lost)
        checkSubscriptions();
}

void AlsaSequencerPorts::checkSubscriptions()
{
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca (&subscription);

    for (auto& weak : watches)
    {
        auto watch = weak.lock();
        if (watch == nullptr || watch->ownClient < 0 || ! watch->alive.load())
            continue;

        const snd_seq_addr_t target { static_cast<unsigned char> (watch->client), static_cast<unsigned char> (watch->port) };
        const snd_seq_addr_t own { static_cast<unsigned char> (watch->ownClient), static_cast<unsigned char> (watch->ownPort) };
        snd_seq_port_subscribe_set_sender (subscription, watch->isInput ? &target : &own);
        snd_seq_port_subscribe_set_dest (subscription, watch->isInput ? &own : &target);
        if (snd_seq_get_port_subscription (sequencer, subscription) < 0)
            watch->alive.store (false);
    }
}

// The ports of JUCE's client subscribed to the port: writing to it for an
// output, reading from it for an input. JUCE's client has our name; the
// sequencer's pid of a client is that of the thread that opened it, so it does
// not tell the process.
std::vector<AlsaSequencerPorts::Address> AlsaSequencerPorts::ownSubscribers (const PortWatch& watch) const
{
    std::vector<Address> found;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_query_subscribe_alloca (&query);
    snd_seq_client_info_alloca (&clientInfo);

    const snd_seq_addr_t root { static_cast<unsigned char> (watch.client), static_cast<unsigned char> (watch.port) };
    snd_seq_query_subscribe_set_root (query, &root);
    snd_seq_query_subscribe_set_type (query, watch.isInput ? SND_SEQ_QUERY_SUBS_READ : SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index (query, 0);

    while (snd_seq_query_port_subscribers (sequencer, query) >= 0)
    {
        const auto* addr = snd_seq_query_subscribe_get_addr (query);
        if (addr->client != clientId
            && snd_seq_get_any_client_info (sequencer, addr->client, clientInfo) >= 0
            && clientName == snd_seq_client_info_get_name (clientInfo))
            found.push_back ({ addr->client, addr->port });
        snd_seq_query_subscribe_set_index (query, snd_seq_query_subscribe_get_index (query) + 1);
    }
    return found;
}

// Before JUCE opens a port: what is known so far, and which of our ports are
// subscribed to it already. Called with the lock held.
std::shared_ptr<AlsaSequencerPorts::PortWatch> AlsaSequencerPorts::beginOpen (const juce::String& identifier, bool isInput)
{
    openErrors.erase (std::this_thread::get_id());
    subscribedBefore.clear();

    auto watch = std::make_shared<PortWatch>();
    watch->isInput = isInput;
    if (sequencer == nullptr || ! parseIdentifier (identifier, watch->client, watch->port))
        return watch;

    readAnnouncements();
    subscribedBefore = ownSubscribers (*watch);
    return watch;
}

// After JUCE's open: JUCE 7.0.5 does not tell whether its subscription worked
// (it fails when another program has the device's raw MIDI), so it is looked
// up. False when the open counts as failed.
bool AlsaSequencerPorts::endOpen (bool opened, const std::shared_ptr<PortWatch>& watch)
{
    if (! opened)
    {
        setOpenError (isListed (*watch) ? "it could not be opened" : "the port is no longer there");
        return false;
    }
    if (sequencer == nullptr || watch->client < 0)
        return true;

    // A port that went and came back meanwhile has lost the subscription too,
    // so the announcements up to here are read first.
    readAnnouncements();
    for (const auto& addr : ownSubscribers (*watch))
    {
        const bool isNew = std::none_of (subscribedBefore.begin(), subscribedBefore.end(), [&] (const Address& a) {
            return a.client == addr.client && a.port == addr.port;
        });
        if (isNew)
        {
            watch->ownClient = addr.client;
            watch->ownPort = addr.port;
            watches.push_back (watch);
            return true;
        }
    }

    setOpenError ("the sequencer refused the connection; another program may be using the device");
    return false;
}

bool AlsaSequencerPorts::isListed (const PortWatch& watch) const
{
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_port_info_alloca (&portInfo);
    return sequencer != nullptr && watch.client >= 0
        && snd_seq_get_any_port_info (sequencer, watch.client, watch.port, portInfo) >= 0;
}

void AlsaSequencerPorts::setOpenError (const juce::String& why)
{
    // Few threads open ports; the entries of gone ones are dropped now and then.
    if (openErrors.size() > 16)
        openErrors.clear();
    openErrors[std::this_thread::get_id()] = why;
}

// The ports JUCE would list, in its order and with its identifiers: every
// port of every client with the capability.
juce::Array<juce::MidiDeviceInfo> AlsaSequencerPorts::listPorts (unsigned int capability)
{
    juce::Array<juce::MidiDeviceInfo> listed;
    const std::lock_guard<std::mutex> sl (lock);

    if (sequencer == nullptr && juce::Time::getMillisecondCounter() - lastOpenAttempt >= reopenIntervalMs)
        openSequencer();
    if (sequencer == nullptr)
        return listed;

    readAnnouncements();

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_client_info_alloca (&clientInfo);
    snd_seq_port_info_alloca (&portInfo);

    // From client 0 on, as JUCE does: the System client's own ports (Timer,
    // Announce) are not listed.
    snd_seq_client_info_set_client (clientInfo, 0);
    while (snd_seq_query_next_client (sequencer, clientInfo) == 0)
    {
        const int client = snd_seq_client_info_get_client (clientInfo);
        snd_seq_port_info_set_client (portInfo, client);
        snd_seq_port_info_set_port (portInfo, -1);

        while (snd_seq_query_next_port (sequencer, portInfo) == 0)
            if ((snd_seq_port_info_get_capability (portInfo) & capability) != 0)
                listed.add ({ juce::String (snd_seq_port_info_get_name (portInfo)),
                              identifierOf (client, snd_seq_port_info_get_port (portInfo)) });
    }

    return listed;
}

// Ours: our listing client, JUCE's client as our opens found it, and a client
// of our name that a thread of this process opened (another port system's
// listing client, or JUCE's before this object has opened anything).
bool AlsaSequencerPorts::isOwnClient (int client, int pid, const char* name) const
{
    if (client == clientId || std::find (juceClients.begin(), juceClients.end(), client) != juceClients.end())
        return true;
    return name != nullptr && clientName == name && isThreadOfThisProcess (pid);
}

#endif
