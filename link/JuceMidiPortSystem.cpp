// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/JuceMidiPortSystem.h"

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
#endif

namespace
{
   #if JUCE_LINUX
    // alsa-lib prints its errors on stderr (for example on every enumeration
    // when /dev/snd/seq is missing). The program reports nothing there.
    void silentAlsaErrorHandler (const char*, int, const char*, int, const char*, ...) {}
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

JuceMidiPortSystem::JuceMidiPortSystem()
{
   #if JUCE_LINUX
    snd_lib_error_set_handler (silentAlsaErrorHandler);
   #endif
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getOutputs()
{
    return juce::MidiOutput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getInputs()
{
    return juce::MidiInput::getAvailableDevices();
}

std::unique_ptr<MidiPortSystem::Output> JuceMidiPortSystem::openOutput (const juce::String& identifier)
{
    if (auto device = juce::MidiOutput::openDevice (identifier))
        return std::make_unique<JuceOutput> (std::move (device));
    return nullptr;
}

std::unique_ptr<MidiPortSystem::Input> JuceMidiPortSystem::openInput (const juce::String& identifier,
                                                                      juce::MidiInputCallback* callback)
{
    if (auto device = juce::MidiInput::openDevice (identifier, callback))
        return std::make_unique<JuceInput> (std::move (device));
    return nullptr;
}
