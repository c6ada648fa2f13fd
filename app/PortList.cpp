// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PortList.h"

#include "link/MidiInterfaceClass.h"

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

void PortList::print (MidiPortSystem& ports, std::ostream& out, SupportLog* log)
{
    const auto outputs = ports.getOutputs();
    const auto inputs = ports.getInputs();

    printList (out, "MIDI outputs, probed in this order:", outputs);
    printList (out, "MIDI inputs, probed in this order with each output:", inputs);

    if (log != nullptr)
    {
        log->write ("outputs: " + MidiInterfaceClass::describePorts (outputs));
        log->write ("inputs: " + MidiInterfaceClass::describePorts (inputs));
    }
}
