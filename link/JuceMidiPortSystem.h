// Voxmark Updater - the MIDI system as JUCE offers it (the product's).
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

#include <memory>

// JUCE's MIDI devices, opened by the identifiers of the latest listing.
//
// On Linux (ALSA sequencer) the ports are listed, watched and their routes
// read through one sequencer client of our own (AlsaSequencerPorts). And every
// software port is opened once and kept open (KeptOpenPortSystem), so that
// JUCE's shared input reader is never left without a started input; a
// hardware port is held only while in use.
// Elsewhere each listing and open is JUCE's, as it is, and routes are not known.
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
    juce::String getUnavailableReason() const override;
    bool isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const override;
    bool knowsDevices() const override;
    bool getRoutes (std::vector<Route>& routes) override;
    bool isExclusive (const juce::String& identifier) const override;
    void releaseAllExcept (const juce::String& outputIdentifier, const juce::String& inputIdentifier) override;

private:
    MidiPortSystem& ports() const;

    std::unique_ptr<MidiPortSystem> devices;   // JUCE's devices, with our own listing on Linux
    std::unique_ptr<MidiPortSystem> kept;      // on Linux, keeps them open; null elsewhere

    JUCE_DECLARE_NON_COPYABLE (JuceMidiPortSystem)
};
