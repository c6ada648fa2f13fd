// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/KeptOpenPortSystem.h"

#include <algorithm>

// An input opened and started once; the handles that are started hear it.
class KeptOpenPortSystem::SharedInput final : public juce::MidiInputCallback
{
public:
    ~SharedInput() override
    {
        // Stopped and deleted first: no callback runs once it is gone.
        device.reset();
    }

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        const juce::ScopedLock sl (lock);
        for (auto* callback : listeners)
            callback->handleIncomingMidiMessage (source, message);
    }

    void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data,
                                    int numBytesSoFar, double timestamp) override
    {
        const juce::ScopedLock sl (lock);
        for (auto* callback : listeners)
            callback->handlePartialSysexMessage (source, data, numBytesSoFar, timestamp);
    }

    void listen (juce::MidiInputCallback* callback, bool shouldListen)
    {
        // Taking the lock waits for a delivery in progress.
        const juce::ScopedLock sl (lock);
        listeners.removeFirstMatchingValue (callback);
        if (shouldListen)
            listeners.add (callback);
    }

    std::unique_ptr<MidiPortSystem::Input> device;

private:
    juce::CriticalSection lock;
    juce::Array<juce::MidiInputCallback*> listeners;
};

class KeptOpenPortSystem::SharedOutput
{
public:
    std::unique_ptr<MidiPortSystem::Output> device;
};

class KeptOpenPortSystem::InputHandle final : public MidiPortSystem::Input
{
public:
    InputHandle (std::shared_ptr<SharedInput> in, juce::MidiInputCallback* cb)
        : shared (std::move (in)), callback (cb) {}

    ~InputHandle() override { shared->listen (callback, false); }

    void start() override { shared->listen (callback, true); }
    void stop() override  { shared->listen (callback, false); }
    bool isAlive() const override { return shared->device->isAlive(); }

private:
    std::shared_ptr<SharedInput> shared;
    juce::MidiInputCallback* callback;
};

class KeptOpenPortSystem::OutputHandle final : public MidiPortSystem::Output
{
public:
    explicit OutputHandle (std::shared_ptr<SharedOutput> out) : shared (std::move (out)) {}

    void sendMessageNow (const juce::MidiMessage& message) override { shared->device->sendMessageNow (message); }
    bool isAlive() const override { return shared->device->isAlive(); }

private:
    std::shared_ptr<SharedOutput> shared;
};

//==============================================================================
KeptOpenPortSystem::KeptOpenPortSystem (MidiPortSystem& basePorts) : base (basePorts) {}

KeptOpenPortSystem::~KeptOpenPortSystem()
{
    staleInputs.clear();
    inputs.clear();
    outputs.clear();
}

namespace
{
    bool isListed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
    {
        return std::any_of (devices.begin(), devices.end(),
                            [&] (const juce::MidiDeviceInfo& d) { return d.identifier == identifier; });
    }
}

juce::Array<juce::MidiDeviceInfo> KeptOpenPortSystem::getOutputs()
{
    auto devices = base.getOutputs();

    // A port that went is let go, also when a new one has its identifier.
    for (auto it = outputs.begin(); it != outputs.end();)
        it = isListed (devices, it->first) && it->second->device->isAlive() ? std::next (it) : outputs.erase (it);

    return devices;
}

juce::Array<juce::MidiDeviceInfo> KeptOpenPortSystem::getInputs()
{
    auto devices = base.getInputs();

    for (auto it = inputs.begin(); it != inputs.end();)
    {
        if (isListed (devices, it->first) && it->second->device->isAlive())
        {
            ++it;
        }
        else
        {
            // A port listed again later is a new port: it gets a new input.
            staleInputs.push_back (std::move (it->second));
            it = inputs.erase (it);
        }
    }

    // The inputs of vanished ports go only while another one stays started.
    if (! inputs.empty())
        staleInputs.clear();

    return devices;
}

std::unique_ptr<MidiPortSystem::Output> KeptOpenPortSystem::openOutput (const juce::String& identifier)
{
    // Another program may want it once the link has moved on.
    if (base.isExclusive (identifier))
        return base.openOutput (identifier);

    auto& shared = outputs[identifier];

    if (shared != nullptr && ! shared->device->isAlive())
        shared.reset();

    if (shared == nullptr)
    {
        auto device = base.openOutput (identifier);
        if (device == nullptr)
        {
            outputs.erase (identifier);
            return nullptr;
        }
        shared = std::make_shared<SharedOutput>();
        shared->device = std::move (device);
    }

    return std::make_unique<OutputHandle> (shared);
}

std::unique_ptr<MidiPortSystem::Input> KeptOpenPortSystem::openInput (const juce::String& identifier,
                                                                      juce::MidiInputCallback* callback)
{
    if (callback == nullptr)
        return nullptr;

    // Not kept: the link starts the next input before it lets this one go,
    // so the count of started inputs does not drop to 0 on its account.
    if (base.isExclusive (identifier))
        return base.openInput (identifier, callback);

    auto& shared = inputs[identifier];

    // A port that went and came back under its identifier is opened afresh;
    // the dead input goes once the new one has started.
    std::shared_ptr<SharedInput> dead;
    if (shared != nullptr && ! shared->device->isAlive())
        dead = std::move (shared);

    if (shared == nullptr)
    {
        auto opened = std::make_shared<SharedInput>();
        opened->device = base.openInput (identifier, opened.get());
        if (opened->device == nullptr)
        {
            if (dead != nullptr)
                staleInputs.push_back (std::move (dead));
            inputs.erase (identifier);
            return nullptr;
        }
        opened->device->start();
        shared = std::move (opened);
    }

    return std::make_unique<InputHandle> (shared, callback);
}

juce::String KeptOpenPortSystem::getLastOpenError() const
{
    return base.getLastOpenError();
}

juce::String KeptOpenPortSystem::getUnavailableReason() const
{
    return base.getUnavailableReason();
}

bool KeptOpenPortSystem::isExclusive (const juce::String& identifier) const
{
    return base.isExclusive (identifier);
}

bool KeptOpenPortSystem::isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const
{
    return base.isSameDevice (output, input);
}

bool KeptOpenPortSystem::knowsDevices() const
{
    return base.knowsDevices();
}

bool KeptOpenPortSystem::getRoutes (std::vector<Route>& routes)
{
    return base.getRoutes (routes);
}

void KeptOpenPortSystem::releaseAllExcept (const juce::String& outputIdentifier, const juce::String& inputIdentifier)
{
    for (auto it = outputs.begin(); it != outputs.end();)
        it = it->first == outputIdentifier ? std::next (it) : outputs.erase (it);

    // The pair's input stays started, kept here or (an exclusive port) held
    // by the link itself, so the others can go at once.
    const auto kept = inputs.find (inputIdentifier);
    if (kept == inputs.end() && ! base.isExclusive (inputIdentifier))
        return;

    for (auto it = inputs.begin(); it != inputs.end();)
        it = it == kept ? std::next (it) : inputs.erase (it);
    staleInputs.clear();
}
