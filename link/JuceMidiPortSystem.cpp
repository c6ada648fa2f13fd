// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/JuceMidiPortSystem.h"

#include "link/KeptOpenPortSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
#endif

namespace
{
    // What a handle knows of its port: dead once the port has gone. Shared
    // by the handle and the listing, which marks it; either may go first.
    struct PortWatch
    {
        int client = -1, port = -1;   // the port opened
        int ownClient = -1, ownPort = -1;   // JUCE's port subscribed to it, -1 if unknown
        bool isInput = false;
        std::atomic<bool> alive { true };
    };

   #if JUCE_LINUX
    // alsa-lib prints its errors on stderr (for example on every listing
    // when /dev/snd/seq is missing). The program reports nothing there.
    void silentAlsaErrorHandler (const char*, int, const char*, int, const char*, ...) {}

    juce::String sequencerClientName()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationName();
        return "JUCE";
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
   #endif

    class JuceOutput final : public MidiPortSystem::Output
    {
    public:
        JuceOutput (std::unique_ptr<juce::MidiOutput> d, std::shared_ptr<const PortWatch> w)
            : device (std::move (d)), watch (std::move (w)) {}
        void sendMessageNow (const juce::MidiMessage& m) override { device->sendMessageNow (m); }
        bool isAlive() const override { return watch == nullptr || watch->alive.load(); }

    private:
        std::unique_ptr<juce::MidiOutput> device;
        std::shared_ptr<const PortWatch> watch;
    };

    class JuceInput final : public MidiPortSystem::Input
    {
    public:
        JuceInput (std::unique_ptr<juce::MidiInput> d, std::shared_ptr<const PortWatch> w)
            : device (std::move (d)), watch (std::move (w)) {}
        ~JuceInput() override { device->stop(); }
        void start() override { device->start(); }
        void stop() override { device->stop(); }
        bool isAlive() const override { return watch == nullptr || watch->alive.load(); }

    private:
        std::unique_ptr<juce::MidiInput> device;
        std::shared_ptr<const PortWatch> watch;
    };
}

//==============================================================================
class JuceMidiPortSystem::Devices final : public MidiPortSystem
{
public:
    Devices()
    {
       #if JUCE_LINUX
        snd_lib_error_set_handler (silentAlsaErrorHandler);
        const std::lock_guard<std::mutex> sl (lock);
        openSequencer();
       #endif
    }

    ~Devices() override
    {
       #if JUCE_LINUX
        if (sequencer != nullptr)
            snd_seq_close (sequencer);
       #endif
    }

    juce::Array<juce::MidiDeviceInfo> getOutputs() override
    {
       #if JUCE_LINUX
        return listPorts (SND_SEQ_PORT_CAP_SUBS_WRITE);
       #else
        return juce::MidiOutput::getAvailableDevices();
       #endif
    }

    juce::Array<juce::MidiDeviceInfo> getInputs() override
    {
       #if JUCE_LINUX
        return listPorts (SND_SEQ_PORT_CAP_SUBS_READ);
       #else
        return juce::MidiInput::getAvailableDevices();
       #endif
    }

    std::unique_ptr<Output> openOutput (const juce::String& identifier) override
    {
       #if JUCE_LINUX
        const std::lock_guard<std::mutex> sl (lock);
        auto watch = beginOpen (identifier, false);
        auto device = juce::MidiOutput::openDevice (identifier);
        if (! endOpen (device != nullptr, watch))
            return nullptr;
        return std::make_unique<JuceOutput> (std::move (device), std::move (watch));
       #else
        if (auto device = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<JuceOutput> (std::move (device), nullptr);
        return nullptr;
       #endif
    }

    std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
       #if JUCE_LINUX
        const std::lock_guard<std::mutex> sl (lock);
        auto watch = beginOpen (identifier, true);
        auto device = juce::MidiInput::openDevice (identifier, callback);
        if (! endOpen (device != nullptr, watch))
            return nullptr;
        return std::make_unique<JuceInput> (std::move (device), std::move (watch));
       #else
        if (auto device = juce::MidiInput::openDevice (identifier, callback))
            return std::make_unique<JuceInput> (std::move (device), nullptr);
        return nullptr;
       #endif
    }

   #if JUCE_LINUX
    juce::String getLastOpenError() const override
    {
        const std::lock_guard<std::mutex> sl (lock);
        const auto found = openErrors.find (std::this_thread::get_id());
        return found != openErrors.end() ? found->second : juce::String();
    }

    bool isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const override
    {
        int outClient = -1, outPort = -1, inClient = -1, inPort = -1;
        return parseIdentifier (output.identifier, outClient, outPort)
            && parseIdentifier (input.identifier, inClient, inPort)
            && outClient == inClient;
    }

    // A port of a card's driver marked as hardware: the kernel's wrapper of a
    // raw MIDI device, which it opens without sharing for a subscription.
    bool isExclusive (const juce::String& identifier) const override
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
   #endif

private:
   #if JUCE_LINUX
    // Without a sequencer (no /dev/snd/seq) it is tried again now and then.
    static constexpr juce::uint32 reopenIntervalMs = 1000;

    void openSequencer()
    {
        lastOpenAttempt = juce::Time::getMillisecondCounter();
        if (snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        {
            sequencer = nullptr;
            return;
        }
        clientName = sequencerClientName();
        snd_seq_set_client_name (sequencer, clientName.toRawUTF8());
        clientId = snd_seq_client_id (sequencer);

        // The System Announce port tells when ports and clients go. Ours can
        // be written to but not subscribed to by others, so no program lists
        // it as a MIDI port.
        const int port = snd_seq_create_simple_port (sequencer, "announcements", SND_SEQ_PORT_CAP_WRITE,
                                                     SND_SEQ_PORT_TYPE_APPLICATION);
        announced = port >= 0
                  && snd_seq_connect_from (sequencer, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) == 0;
    }

    void markDead (int client, int port)
    {
        for (auto& weak : watches)
            if (auto watch = weak.lock())
                if (watch->client == client && (port < 0 || watch->port == port))
                    watch->alive.store (false);
    }

    // Reads what the sequencer announced since the last time, without
    // waiting. A port that went, or whose identifier started again (so the
    // old one went), kills the handles opened on it. When announcements were
    // lost (the queue overflowed while nobody listed, as in a suspend) or
    // cannot be read, each handle's subscription is looked at instead: the
    // kernel drops it with either port.
    void readAnnouncements()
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

    void checkSubscriptions()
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
    // sequencer's pid of a client is that of the thread that opened it, so
    // it does not tell the process.
    std::vector<snd_seq_addr_t> ownSubscribers (const PortWatch& watch)
    {
        std::vector<snd_seq_addr_t> found;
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
                found.push_back (*addr);
            snd_seq_query_subscribe_set_index (query, snd_seq_query_subscribe_get_index (query) + 1);
        }
        return found;
    }

    // Before JUCE opens a port: what is known so far, and which of our ports
    // are subscribed to it already. Called with the lock held.
    std::shared_ptr<PortWatch> beginOpen (const juce::String& identifier, bool isInput)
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

    // After JUCE's open: JUCE 7.0.5 does not tell whether its subscription
    // worked (it fails when another program has the device's raw MIDI), so
    // it is looked up. False when the open counts as failed.
    bool endOpen (bool opened, const std::shared_ptr<PortWatch>& watch)
    {
        if (! opened)
        {
            setOpenError (isListed (*watch) ? "it could not be opened" : "the port is no longer there");
            return false;
        }
        if (sequencer == nullptr || watch->client < 0)
            return true;

        // A port that went and came back meanwhile has lost the subscription
        // too, so the announcements up to here are read first.
        readAnnouncements();
        for (const auto& addr : ownSubscribers (*watch))
        {
            const bool isNew = std::none_of (subscribedBefore.begin(), subscribedBefore.end(), [&] (const snd_seq_addr_t& a) {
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

    bool isListed (const PortWatch& watch)
    {
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_port_info_alloca (&portInfo);
        return sequencer != nullptr && watch.client >= 0
            && snd_seq_get_any_port_info (sequencer, watch.client, watch.port, portInfo) >= 0;
    }

    void setOpenError (const juce::String& why)
    {
        // Few threads open ports; the entries of gone ones are dropped now and then.
        if (openErrors.size() > 16)
            openErrors.clear();
        openErrors[std::this_thread::get_id()] = why;
    }

    // The ports JUCE would list, in its order and with its identifiers
    // ("client-port"): every port of every client with the capability.
    juce::Array<juce::MidiDeviceInfo> listPorts (unsigned int capability)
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

        // From client 0 on, as JUCE does: the System client's own ports
        // (Timer, Announce) are not listed.
        snd_seq_client_info_set_client (clientInfo, 0);
        while (snd_seq_query_next_client (sequencer, clientInfo) == 0)
        {
            const int client = snd_seq_client_info_get_client (clientInfo);
            snd_seq_port_info_set_client (portInfo, client);
            snd_seq_port_info_set_port (portInfo, -1);

            while (snd_seq_query_next_port (sequencer, portInfo) == 0)
                if ((snd_seq_port_info_get_capability (portInfo) & capability) != 0)
                    listed.add ({ juce::String (snd_seq_port_info_get_name (portInfo)),
                                   juce::String (client) + "-" + juce::String (snd_seq_port_info_get_port (portInfo)) });
        }

        return listed;
    }

    // Listing, opening and the queries may come from more than one thread.
    mutable std::mutex lock;
    snd_seq_t* sequencer = nullptr;
    int clientId = -1;
    juce::String clientName;
    bool announced = false;
    juce::uint32 lastOpenAttempt = 0;
    std::vector<std::weak_ptr<PortWatch>> watches;
    std::vector<snd_seq_addr_t> subscribedBefore;
    std::map<std::thread::id, juce::String> openErrors;   // per opening thread
   #endif
};

//==============================================================================
JuceMidiPortSystem::JuceMidiPortSystem()
    : devices (std::make_unique<Devices>())
{
   #if JUCE_LINUX
    kept = std::make_unique<KeptOpenPortSystem> (*devices);
   #endif
}

JuceMidiPortSystem::~JuceMidiPortSystem()
{
    // The kept ports close before the devices' listing client.
    kept.reset();
    devices.reset();
}

MidiPortSystem& JuceMidiPortSystem::ports() const
{
    return kept != nullptr ? *kept : *devices;
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getOutputs() { return ports().getOutputs(); }
juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getInputs()  { return ports().getInputs(); }

std::unique_ptr<MidiPortSystem::Output> JuceMidiPortSystem::openOutput (const juce::String& identifier)
{
    return ports().openOutput (identifier);
}

std::unique_ptr<MidiPortSystem::Input> JuceMidiPortSystem::openInput (const juce::String& identifier,
                                                                      juce::MidiInputCallback* callback)
{
    return ports().openInput (identifier, callback);
}

juce::String JuceMidiPortSystem::getLastOpenError() const { return ports().getLastOpenError(); }

bool JuceMidiPortSystem::isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const
{
    return ports().isSameDevice (output, input);
}

bool JuceMidiPortSystem::isExclusive (const juce::String& identifier) const
{
    return ports().isExclusive (identifier);
}

void JuceMidiPortSystem::releaseAllExcept (const juce::String& outputIdentifier, const juce::String& inputIdentifier)
{
    ports().releaseAllExcept (outputIdentifier, inputIdentifier);
}
