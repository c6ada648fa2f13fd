// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PortList.h"

#include "link/MidiInterfaceClass.h"
#include "link/PortLists.h"
#include "link/SysexFrame.h"
#include "upload/Compatibility.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    // Notes whether our own messages come back on an input.
    class EchoWatch final : public juce::MidiInputCallback
    {
    public:
        // The flag is set and never cleared: one returned message is enough to mark the input.
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            if (SysexFrame::isOwnMessage (message.getRawData(), static_cast<size_t> (message.getRawDataSize())))
                ours.store (true);
        }

        // Set on the MIDI input's thread and read on the probing one, hence atomic.
        std::atomic<bool> ours { false };
    };

    // Index i means the same device here as in the lists given to probe(): each refusal array has
    // an entry for every port, opened or not. Only inputs have loop flags.
    struct Probe
    {
        juce::StringArray outputsRefused, inputsRefused;   // why a port did not open; empty when it did
        juce::Array<bool> loops;
    };

    // Call it straight after the open it judges, before another open can replace the error. Empty
    // means opened to the callers, so a failure without a reason still gets a text.
    juce::String whyNot (MidiPortSystem& ports, bool opened)
    {
        const auto reason = ports.getLastOpenError();
        return opened ? juce::String() : reason.isNotEmpty() ? reason : juce::String ("no reason given");
    }

    // Starts every input before the first request goes out, so that an echo from any output can be
    // heard on any of them. The flags are collected only after the ports are closed.
    Probe probe (MidiPortSystem& ports, const juce::Array<juce::MidiDeviceInfo>& outputs,
                 const juce::Array<juce::MidiDeviceInfo>& inputs)
    {
        Probe p;
        // Held by pointer because each input keeps its watch's address, which must not move when
        // the vector grows. Declared before the inputs, so that the watches are also destroyed
        // after them.
        std::vector<std::unique_ptr<EchoWatch>> watches;
        std::vector<std::unique_ptr<MidiPortSystem::Input>> heard;
        for (const auto& device : inputs)
        {
            watches.push_back (std::make_unique<EchoWatch>());
            auto in = ports.openInput (device.identifier, watches.back().get());
            p.inputsRefused.add (whyNot (ports, in != nullptr));
            if (in != nullptr)
                in->start();
            // Last use of the input here: the move leaves it null. A refused input is stored as
            // null too.
            heard.push_back (std::move (in));
        }

        std::vector<std::unique_ptr<MidiPortSystem::Output>> opened;
        for (const auto& device : outputs)
        {
            opened.push_back (ports.openOutput (device.identifier));
            p.outputsRefused.add (whyNot (ports, opened.back() != nullptr));
        }

        // With no input open nothing could come back, so the requests and the wait are skipped and
        // every loop flag stays false.
        const bool listening = std::any_of (heard.begin(), heard.end(), [] (const auto& in) { return in != nullptr; });
        if (listening)
        {
            // The request carries no data, so the frame is the overhead alone.
            unsigned char request[SysexFrame::overhead];
            // Each opened output gets one request per model, up to the 0 that ends g_ModelIDs. A
            // refused output is null and sends nothing.
            for (auto& out : opened)
                for (const unsigned char* model = g_ModelIDs; out != nullptr && *model != 0; ++model)
                    out->sendMessageNow (juce::MidiMessage (request, SysexFrame::build (request, *model,
                                                                                         SysexFrame::cmdSwVersionRequest,
                                                                                         nullptr, 0), 0.0));
            // One wait serves all outputs together: 200 ms after the last request, however many
            // ports there are.
            juce::Thread::sleep (PortList::listenMs);
        }

        // The inputs go before their watches: once deleted they call nothing.
        heard.clear();
        opened.clear();
        for (const auto& watch : watches)
            p.loops.add (watch->ours.load());
        ports.releaseAllExcept ({}, {});
        return p;
    }

    void printList (std::ostream& out, const juce::String& heading, const juce::Array<juce::MidiDeviceInfo>& devices,
                    const juce::StringArray& why, const juce::Array<bool>& loops)
    {
        out << heading << std::endl;
        if (devices.isEmpty())
            out << "  none" << std::endl;
        for (int i = 0; i < devices.size(); ++i)
        {
            // The index counts within the list given, so with a port name it can differ from the
            // port's place in the full enumeration.
            out << juce::String (i).paddedLeft (' ', 3) << "  " << devices.getReference (i).name
                << "  [" << devices.getReference (i).identifier << "]";
            if (why[i].isNotEmpty())
                out << "  (cannot be opened: " << why[i] << ")";
            if (loops[i])
                out << "  (our own messages come back: a loop or route)";
            out << std::endl;
        }
    }

    // Keeps only devices whose mark is not empty. The mark "yes" adds nothing to the entry, while
    // any other text follows it: port 2 marked "busy" ends in ": busy".
    juce::String describeMarked (const juce::Array<juce::MidiDeviceInfo>& devices,
                                 const std::function<juce::String (int)>& mark)
    {
        juce::StringArray items;
        for (int i = 0; i < devices.size(); ++i)
            if (const auto m = mark (i); m.isNotEmpty())
                items.add (juce::String (i) + " \"" + devices.getReference (i).name + "\" ["
                           + devices.getReference (i).identifier + "]" + (m == "yes" ? juce::String() : ": " + m));
        return items.joinIntoString (", ");
    }
}

bool PortList::print (MidiPortSystem& ports, std::ostream& out, SupportLog* log, const juce::String& portName)
{
    const auto outputs = PortLists::named (ports.getOutputs(), portName);
    const auto inputs = PortLists::named (ports.getInputs(), portName);
    // Only a name that matches neither direction fails. Without a name, empty lists still print as
    // "none" and the result is true.
    if (portName.isNotEmpty() && outputs.isEmpty() && inputs.isEmpty())
    {
        if (log != nullptr)
            log->write ("no port named " + portName.quoted());
        return false;
    }

    const auto p = probe (ports, outputs, inputs);
    // Left empty on purpose: JUCE's Array returns a default value, here false, for an index past
    // its end, so no output is marked as a loop.
    const juce::Array<bool> noLoops;
    printList (out, "MIDI outputs, probed in this order:", outputs, p.outputsRefused, noLoops);
    printList (out, "MIDI inputs, all heard while the outputs are probed:", inputs, p.inputsRefused, p.loops);

    if (log != nullptr)
    {
        log->write ("outputs: " + MidiInterfaceClass::describePorts (outputs));
        log->write ("inputs: " + MidiInterfaceClass::describePorts (inputs));
        if (const auto refused = describeMarked (outputs, [&] (int i) { return p.outputsRefused[i]; }); refused.isNotEmpty())
            log->write ("outputs that cannot be opened: " + refused);
        if (const auto refused = describeMarked (inputs, [&] (int i) { return p.inputsRefused[i]; }); refused.isNotEmpty())
            log->write ("inputs that cannot be opened: " + refused);
        if (const auto loops = describeMarked (inputs, [&] (int i) { return p.loops[i] ? juce::String ("yes") : juce::String(); });
            loops.isNotEmpty())
            log->write ("inputs where our own messages come back: " + loops);
    }
    return true;
}
