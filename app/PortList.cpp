// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PortList.h"

#include "link/MidiInterfaceClass.h"

namespace
{
    // Hears nothing: an input is opened only to see whether it can be.
    class NoCallback final : public juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
    };

    // Each port is opened once and closed again; a port that another
    // program holds says so.
    juce::StringArray whyNotOpened (MidiPortSystem& ports, const juce::Array<juce::MidiDeviceInfo>& devices, bool inputs)
    {
        NoCallback callback;
        juce::StringArray why;
        for (const auto& device : devices)
        {
            const bool opened = inputs ? ports.openInput (device.identifier, &callback) != nullptr
                                       : ports.openOutput (device.identifier) != nullptr;
            const auto reason = ports.getLastOpenError();
            why.add (opened ? juce::String() : reason.isNotEmpty() ? reason : juce::String ("no reason given"));
        }
        ports.releaseAllExcept ({}, {});
        return why;
    }

    void printList (std::ostream& out, const juce::String& heading,
                    const juce::Array<juce::MidiDeviceInfo>& devices, const juce::StringArray& why)
    {
        out << heading << std::endl;
        if (devices.isEmpty())
            out << "  none" << std::endl;
        for (int i = 0; i < devices.size(); ++i)
        {
            out << juce::String (i).paddedLeft (' ', 3) << "  " << devices.getReference (i).name
                << "  [" << devices.getReference (i).identifier << "]";
            if (why[i].isNotEmpty())
                out << "  (cannot be opened: " << why[i] << ")";
            out << std::endl;
        }
    }

    juce::String describeRefusals (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::StringArray& why)
    {
        juce::StringArray items;
        for (int i = 0; i < devices.size(); ++i)
            if (why[i].isNotEmpty())
                items.add (juce::String (i) + " \"" + devices.getReference (i).name + "\" ["
                           + devices.getReference (i).identifier + "]: " + why[i]);
        return items.joinIntoString (", ");
    }
}

void PortList::print (MidiPortSystem& ports, std::ostream& out, SupportLog* log)
{
    const auto outputs = ports.getOutputs();
    const auto inputs = ports.getInputs();
    const auto outputsRefused = whyNotOpened (ports, outputs, false);
    const auto inputsRefused = whyNotOpened (ports, inputs, true);

    printList (out, "MIDI outputs, probed in this order:", outputs, outputsRefused);
    printList (out, "MIDI inputs, all heard while the outputs are probed:", inputs, inputsRefused);

    if (log != nullptr)
    {
        log->write ("outputs: " + MidiInterfaceClass::describePorts (outputs));
        log->write ("inputs: " + MidiInterfaceClass::describePorts (inputs));
        if (const auto refused = describeRefusals (outputs, outputsRefused); refused.isNotEmpty())
            log->write ("outputs that cannot be opened: " + refused);
        if (const auto refused = describeRefusals (inputs, inputsRefused); refused.isNotEmpty())
            log->write ("inputs that cannot be opened: " + refused);
    }
}
