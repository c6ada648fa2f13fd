// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PortLists.h"

namespace
{
    // Compares identifiers exactly and gives the first match, or -1; callers test for a negative
    // result.
    int indexOf (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
    {
        for (int i = 0; i < devices.size(); ++i)
            if (devices.getReference (i).identifier == identifier)
                return i;
        return -1;
    }
}

bool PortLists::read()
{
    allOutputs = ports.getOutputs();
    allInputs = ports.getInputs();
    auto newOutputs = named (allOutputs, nameFilter);
    auto newInputs = named (allInputs, nameFilter);
    // Compares the filtered lists only, so a change among ports the filter leaves out refreshes
    // allOutputs and allInputs but returns false. A new order or name counts as a change. This
    // must come before the moves below, which overwrite the previous reading.
    const bool changed = ! readOnce || newOutputs != outputs || newInputs != inputs;
    readOnce = true;

    outputs = std::move (newOutputs);
    inputs = std::move (newInputs);
    return changed;
}

juce::Array<juce::MidiDeviceInfo> PortLists::named (juce::Array<juce::MidiDeviceInfo> devices, const juce::String& text)
{
    // devices is a copy, so removing from it leaves the caller's unfiltered list whole.
    if (text.isNotEmpty())
        devices.removeIf ([&text] (const juce::MidiDeviceInfo& d) { return ! d.name.containsIgnoreCase (text); });
    return devices;
}

int PortLists::indexOfOutput (const juce::String& identifier) const { return indexOf (outputs, identifier); }
int PortLists::indexOfInput (const juce::String& identifier) const  { return indexOf (inputs, identifier); }

juce::String PortLists::describe (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    if (devices.isEmpty())
        return "none";

    // Two ports come out as 0 "A" [x], 1 "B" [y], numbered by their place in the list given.
    juce::StringArray items;
    for (int i = 0; i < devices.size(); ++i)
        items.add (juce::String (i) + " \"" + devices.getReference (i).name + "\" ["
                   + devices.getReference (i).identifier + "]");
    return items.joinIntoString (", ");
}
