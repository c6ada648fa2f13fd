// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/JuceMidiPortSystem.h"

#include "link/AlsaSequencerPorts.h"
#include "link/KeptOpenPortSystem.h"

#if ! JUCE_LINUX
namespace
{
    // Must be given a non-null device, since sendMessageNow dereferences it unchecked; openOutput
    // below wraps a device only after testing it.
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
        // Stops delivery before the member is destroyed, even if the holder never called stop().
        ~JuceInput() override { device->stop(); }
        void start() override { device->start(); }
        void stop() override { device->stop(); }

    private:
        std::unique_ptr<juce::MidiInput> device;
    };

    // JUCE's devices as JUCE lists and opens them.
    class JuceDevices final : public MidiPortSystem
    {
    public:
        juce::Array<juce::MidiDeviceInfo> getOutputs() override { return juce::MidiOutput::getAvailableDevices(); }
        juce::Array<juce::MidiDeviceInfo> getInputs() override  { return juce::MidiInput::getAvailableDevices(); }

        std::unique_ptr<Output> openOutput (const juce::String& identifier) override
        {
            if (auto device = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<JuceOutput> (std::move (device));
            return nullptr;
        }

        std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override
        {
            // The input is opened but not started: the callback hears nothing until start() is
            // called on the handle.
            if (auto device = juce::MidiInput::openDevice (identifier, callback))
                return std::make_unique<JuceInput> (std::move (device));
            return nullptr;
        }
    };
}
#endif

//==============================================================================
JuceMidiPortSystem::JuceMidiPortSystem()
{
   #if JUCE_LINUX
    devices = std::make_unique<AlsaSequencerPorts>();
    // Takes a reference to *devices, so devices has to exist first and must not be replaced while
    // kept lives.
    kept = std::make_unique<KeptOpenPortSystem> (*devices);
   #else
    devices = std::make_unique<JuceDevices>();
   #endif
}

JuceMidiPortSystem::~JuceMidiPortSystem()
{
    // The kept ports close before the devices' listing client.
    kept.reset();
    // Handles still held by callers share ownership of their kept port, so they outlast both
    // resets; release them before this object goes.
    devices.reset();
}

// The one place that picks the route: through the keeper if there is one, otherwise straight to
// the devices.
MidiPortSystem& JuceMidiPortSystem::ports() const
{
    return kept != nullptr ? *kept : *devices;
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getOutputs() { return ports().getOutputs(); }
// On Linux listing also has an effect: kept ports that are no longer listed or no longer alive are
// dropped from the keeper.
juce::Array<juce::MidiDeviceInfo> JuceMidiPortSystem::getInputs()  { return ports().getInputs(); }

std::unique_ptr<MidiPortSystem::Output> JuceMidiPortSystem::openOutput (const juce::String& identifier)
{
    return ports().openOutput (identifier);
}

// On Linux a software port opened twice gives two handles on one started input, each with its own
// callback; a null callback gives null.
std::unique_ptr<MidiPortSystem::Input> JuceMidiPortSystem::openInput (const juce::String& identifier,
                                                                      juce::MidiInputCallback* callback)
{
    return ports().openInput (identifier, callback);
}

juce::String JuceMidiPortSystem::getLastOpenError() const { return ports().getLastOpenError(); }
juce::String JuceMidiPortSystem::getUnavailableReason() const { return ports().getUnavailableReason(); }

bool JuceMidiPortSystem::isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const
{
    return ports().isSameDevice (output, input);
}

bool JuceMidiPortSystem::knowsDevices() const
{
    return ports().knowsDevices();
}

bool JuceMidiPortSystem::getRoutes (std::vector<Route>& routes)
{
    return ports().getRoutes (routes);
}

bool JuceMidiPortSystem::isExclusive (const juce::String& identifier) const
{
    return ports().isExclusive (identifier);
}

// On Linux the other outputs are let go, but inputs only if the named one is kept or exclusive.
// With A and B kept, naming A drops B, while naming an unkept software port C leaves both. A port
// whose handle is still held stays open until that handle goes.
void JuceMidiPortSystem::releaseAllExcept (const juce::String& outputIdentifier, const juce::String& inputIdentifier)
{
    ports().releaseAllExcept (outputIdentifier, inputIdentifier);
}
