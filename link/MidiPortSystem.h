// Voxmark Updater - the seam between the link and a MIDI system.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

// Exactly what the device link needs of MIDI: list ports, open one found by
// the latest enumeration, send on an output, start and stop an input.
// The product uses JuceMidiPortSystem; tests and the demo use a simulation.
class MidiPortSystem
{
public:
    class Output
    {
    public:
        virtual ~Output() = default;
        // Synchronous on the calling thread; never called from two threads at once.
        virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
    };

    // Deleting an input stops it: once the destructor returns, no callback of
    // this input runs or will run.
    class Input
    {
    public:
        virtual ~Input() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
    };

    virtual ~MidiPortSystem() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getOutputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getInputs() = 0;

    // Open by the identifier that an enumeration returned; null on failure.
    virtual std::unique_ptr<Output> openOutput (const juce::String& identifier) = 0;
    virtual std::unique_ptr<Input> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback* callback) = 0;
};
