// Voxmark Updater - the MIDI system as JUCE offers it (the product's).
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

#include <memory>

// JUCE's MIDI devices, opened by the identifiers of the latest listing.
//
// On Linux (ALSA sequencer) the ports are listed through one sequencer client
// of our own, held for the object's life, with the names and identifiers JUCE
// gives them: JUCE's own listing opens and closes a whole client on every
// call while no port is open, which every MIDI program on the desktop is told
// about. And every software port is opened once and kept open
// (KeptOpenPortSystem), so that JUCE's shared input reader is never left
// without a started input; a hardware port is held only while in use.
// The listing client also reads the System Announce port, so that a handle
// whose port has gone is dead (isAlive) even when a new port has taken its
// identifier; and since JUCE 7.0.5 does not report a refused subscription
// (a hardware port that another program holds), every open is checked
// against the sequencer's subscriptions.
// Elsewhere each open is JUCE's, as it is.
class JuceMidiPortSystem final : public MidiPortSystem
{
public:
    JuceMidiPortSystem();
    ~JuceMidiPortSystem() override;

    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;
    std::unique_ptr<Input> openInput (const juce::String& identifier,
                                      juce::MidiInputCallback* callback) override;
    juce::String getLastOpenError() const override;
    bool isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const override;
    bool isExclusive (const juce::String& identifier) const override;
    void releaseAllExcept (const juce::String& outputIdentifier, const juce::String& inputIdentifier) override;

private:
    class Devices;

    MidiPortSystem& ports() const;

    std::unique_ptr<Devices> devices;     // JUCE's devices, with our own listing on Linux
    std::unique_ptr<MidiPortSystem> kept; // on Linux, keeps them open; null elsewhere

    JUCE_DECLARE_NON_COPYABLE (JuceMidiPortSystem)
};
