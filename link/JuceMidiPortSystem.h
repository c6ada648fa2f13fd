// Voxmark Updater - the MIDI system as JUCE offers it (the product's).
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

class JuceMidiPortSystem final : public MidiPortSystem
{
public:
    JuceMidiPortSystem();

    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;
    std::unique_ptr<Input> openInput (const juce::String& identifier,
                                      juce::MidiInputCallback* callback) override;

private:
    JUCE_DECLARE_NON_COPYABLE (JuceMidiPortSystem)
};
