// Voxmark Updater - the seam between the link and a MIDI system.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>
#include <vector>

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

        // False once the port it was opened on has gone. A port listed again
        // under the same identifier is a new port that this handle never
        // reaches. Learned at the listings; any thread.
        virtual bool isAlive() const { return true; }
    };

    // Deleting an input stops it: once the destructor returns, no callback of
    // this input runs or will run.
    class Input
    {
    public:
        virtual ~Input() = default;
        virtual void start() = 0;
        virtual void stop() = 0;

        // As Output::isAlive: false once its port has gone.
        virtual bool isAlive() const { return true; }
    };

    virtual ~MidiPortSystem() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getOutputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getInputs() = 0;

    // Open by the identifier that an enumeration returned; null on failure.
    virtual std::unique_ptr<Output> openOutput (const juce::String& identifier) = 0;
    virtual std::unique_ptr<Input> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback* callback) = 0;

    // Why the latest openOutput or openInput on this thread failed, for the
    // support log (for example a device that another program holds); empty
    // when it opened or no reason is known.
    virtual juce::String getLastOpenError() const { return {}; }

    // Why no MIDI port can be had at all, as of the latest listing (on Linux:
    // the sequencer cannot be opened, and the system's reason); empty while
    // the MIDI system works, with ports or without.
    virtual juce::String getUnavailableReason() const { return {}; }

    // True when the two ports of one listing belong to one device (on ALSA,
    // one sequencer client): an amplifier answers on its own input to what
    // reaches its own output.
    virtual bool isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const
    {
        return output.name == input.name;
    }

    // True when isSameDevice is the system's own word (on ALSA, sequencer
    // clients), so that an input with no output of its device listed is
    // known to be a device of its own; false where it is a guess by name.
    virtual bool knowsDevices() const { return false; }

    // A connection someone made between two ports (on ALSA a subscription
    // that is not ours, as `aconnect` or a patchbay makes): what comes out
    // of the port listed as input `fromInput` also goes into the port listed
    // as output `toOutput`. Both are identifiers as the listings give them.
    struct Route
    {
        juce::String fromInput;
        juce::String toOutput;
        bool operator== (const Route& other) const { return fromInput == other.fromInput && toOutput == other.toOutput; }
    };

    // The routes among the ports, read now. False when the system cannot
    // tell: then routes it does not show may exist.
    virtual bool getRoutes (std::vector<Route>& routes)
    {
        juce::ignoreUnused (routes);
        return false;
    }

    // True for a port that one program at a time can have (on ALSA, a
    // hardware port: a subscription opens its raw device without sharing).
    // Such a port is held only while a handle to it is out.
    virtual bool isExclusive (const juce::String& identifier) const
    {
        juce::ignoreUnused (identifier);
        return false;
    }

    // Lets go of whatever the system holds open beyond the handles that are
    // out, except the ports with these identifiers. Called once the link has
    // its pair, so that other programs can have the rest.
    virtual void releaseAllExcept (const juce::String& outputIdentifier, const juce::String& inputIdentifier)
    {
        juce::ignoreUnused (outputIdentifier, inputIdentifier);
    }
};
