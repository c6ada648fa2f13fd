// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/JuceMidiPortSystem.h"

#include "link/KeptOpenPortSystem.h"

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
#endif

namespace
{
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
   #endif

    class JuceOutput final : public MidiPortSystem::Output
    {
    public:
        explicit JuceOutput (std::unique_ptr<juce::MidiOutput> d) : device (std::move (d)) {}
        void sendMessageNow (const juce::MidiMessage& m) override { device->sendMessageNow (m); }

    private:
        std::unique_ptr<juce::MidiOutput> device;
    };

    class JuceInput final : public MidiPortSystem::Input
    {
    public:
        explicit JuceInput (std::unique_ptr<juce::MidiInput> d) : device (std::move (d)) {}
        ~JuceInput() override { device->stop(); }
        void start() override { device->start(); }
        void stop() override { device->stop(); }

    private:
        std::unique_ptr<juce::MidiInput> device;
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
        if (auto device = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<JuceOutput> (std::move (device));
        return nullptr;
    }

    std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        if (auto device = juce::MidiInput::openDevice (identifier, callback))
            return std::make_unique<JuceInput> (std::move (device));
        return nullptr;
    }

private:
   #if JUCE_LINUX
    // Without a sequencer (no /dev/snd/seq) it is tried again now and then.
    static constexpr juce::uint32 reopenIntervalMs = 1000;

    void openSequencer()
    {
        lastOpenAttempt = juce::Time::getMillisecondCounter();
        if (snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
        {
            sequencer = nullptr;
            return;
        }
        snd_seq_set_client_name (sequencer, sequencerClientName().toRawUTF8());
    }

    // The ports JUCE would list, in its order and with its identifiers
    // ("client-port"): every port of every client with the capability.
    juce::Array<juce::MidiDeviceInfo> listPorts (unsigned int capability)
    {
        juce::Array<juce::MidiDeviceInfo> devices;

        if (sequencer == nullptr && juce::Time::getMillisecondCounter() - lastOpenAttempt >= reopenIntervalMs)
            openSequencer();
        if (sequencer == nullptr)
            return devices;

        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_client_info_alloca (&clientInfo);
        snd_seq_port_info_alloca (&portInfo);

        snd_seq_client_info_set_client (clientInfo, -1);
        while (snd_seq_query_next_client (sequencer, clientInfo) == 0)
        {
            const int client = snd_seq_client_info_get_client (clientInfo);
            snd_seq_port_info_set_client (portInfo, client);
            snd_seq_port_info_set_port (portInfo, -1);

            while (snd_seq_query_next_port (sequencer, portInfo) == 0)
                if ((snd_seq_port_info_get_capability (portInfo) & capability) != 0)
                    devices.add ({ juce::String (snd_seq_port_info_get_name (portInfo)),
                                   juce::String (client) + "-" + juce::String (snd_seq_port_info_get_port (portInfo)) });
        }

        return devices;
    }

    snd_seq_t* sequencer = nullptr;
    juce::uint32 lastOpenAttempt = 0;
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

juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getOutputs()
{
    return kept != nullptr ? kept->getOutputs() : devices->getOutputs();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getInputs()
{
    return kept != nullptr ? kept->getInputs() : devices->getInputs();
}

std::unique_ptr<MidiPortSystem::Output> JuceMidiPortSystem::openOutput (const juce::String& identifier)
{
    return kept != nullptr ? kept->openOutput (identifier) : devices->openOutput (identifier);
}

std::unique_ptr<MidiPortSystem::Input> JuceMidiPortSystem::openInput (const juce::String& identifier,
                                                                      juce::MidiInputCallback* callback)
{
    return kept != nullptr ? kept->openInput (identifier, callback) : devices->openInput (identifier, callback);
}
