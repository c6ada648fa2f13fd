// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PortList.h"

namespace
{
    void printList (std::ostream& out, const juce::String& heading,
                    const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        out << heading << std::endl;
        if (devices.isEmpty())
            out << "  none" << std::endl;
        for (int i = 0; i < devices.size(); ++i)
            out << juce::String (i).paddedLeft (' ', 3) << "  " << devices.getReference (i).name
                << "  [" << devices.getReference (i).identifier << "]" << std::endl;
    }
}

juce::String PortList::describe (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    if (devices.isEmpty())
        return "none";

    juce::StringArray items;
    for (int i = 0; i < devices.size(); ++i)
        items.add (juce::String (i) + " \"" + devices.getReference (i).name + "\" ["
                   + devices.getReference (i).identifier + "]");
    return items.joinIntoString (", ");
}

void PortList::print (MidiPortSystem& ports, std::ostream& out, SupportLog* log)
{
    const auto outputs = ports.getOutputs();
    const auto inputs = ports.getInputs();

    printList (out, "MIDI outputs, probed in this order:", outputs);
    printList (out, "MIDI inputs, probed in this order with each output:", inputs);

    if (log != nullptr)
    {
        log->write ("outputs: " + describe (outputs));
        log->write ("inputs: " + describe (inputs));
    }
}
