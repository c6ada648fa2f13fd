// Voxmark Updater - the MIDI port lists, as the link last read them.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

// Reads both lists in one enumeration and says what changed. Discovery
// thread only.
class PortLists
{
public:
    explicit PortLists (MidiPortSystem& portSystem) : ports (portSystem) {}

    // Only ports whose name contains `text` (ignoring case) are listed;
    // empty: every port. Set before the first reading.
    void setNameFilter (const juce::String& text) { nameFilter = text; }

    // Keeps only the ports whose name contains `text`, ignoring case.
    static juce::Array<juce::MidiDeviceInfo> named (juce::Array<juce::MidiDeviceInfo> devices, const juce::String& text);

    // One enumeration. True when a list differs from the previous reading
    // (or on the first reading).
    bool read();

    bool isEmpty() const noexcept { return outputs.isEmpty() || inputs.isEmpty(); }

    int indexOfOutput (const juce::String& identifier) const;
    int indexOfInput (const juce::String& identifier) const;

    // A port list as the trace shows it: position, name and identifier.
    static juce::String describe (const juce::Array<juce::MidiDeviceInfo>& devices);

    juce::Array<juce::MidiDeviceInfo> outputs;
    juce::Array<juce::MidiDeviceInfo> inputs;
    // The same reading before the filter: routes may pass through ports it
    // leaves out.
    juce::Array<juce::MidiDeviceInfo> allOutputs;
    juce::Array<juce::MidiDeviceInfo> allInputs;

private:
    MidiPortSystem& ports;
    juce::String nameFilter;
    bool readOnce = false;

    JUCE_DECLARE_NON_COPYABLE (PortLists)
};
