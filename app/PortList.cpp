// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PortList.h"

#include "link/LoopCheck.h"
#include "link/MidiInterfaceClass.h"
#include "link/PortLists.h"
#include "link/PortTopology.h"
#include "link/SysexFrame.h"
#include "upload/Compatibility.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    // Notes which outputs' loop checks come back on an input (up to 64).
    class EchoWatch final : public juce::MidiInputCallback
    {
    public:
        explicit EchoWatch (int t) : tag (t) {}

        // Comes in while probe() sleeps, so the result is kept in an atomic that probe() reads
        // afterwards.
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            // The key is the output's index plus one, so key 3 sets bit 2. The range check keeps
            // the shift within 0 to 63; a shift outside the 64 bits would be undefined.
            int key = 0;
            if (LoopCheck::read (message.getRawData(), static_cast<size_t> (message.getRawDataSize()), tag, key)
                && key >= 1 && key <= 64)
                from.fetch_or (std::uint64_t { 1 } << (key - 1));
        }

        const int tag;
        std::atomic<std::uint64_t> from { 0 };   // bit i: output i
    };

    // Each list runs parallel to the device list it was probed from: entry i belongs to device i,
    // opened or not.
    struct Probe
    {
        juce::StringArray outputsRefused, inputsRefused;   // why a port did not open; empty when it did
        juce::StringArray echoes;                         // per input: what comes back there; empty for nothing
    };

    // Must follow its open call directly, since the reason is that of the latest failure. A
    // refused port never gets an empty text, because printList and describeMarked take empty for
    // nothing to report.
    juce::String whyNot (MidiPortSystem& ports, bool opened)
    {
        const auto reason = ports.getLastOpenError();
        return opened ? juce::String() : reason.isNotEmpty() ? reason : juce::String ("no reason given");
    }

    // Whose loop checks came back on input `i`: its own device's only (a
    // thru port, an amplifier's soft-thru) or other outputs' (a loop, a route).
    juce::String describeEchoes (std::uint64_t from, int i, const PortTopology& devices)
    {
        if (from == 0)
            return {};
        juce::StringArray others;
        // Only outputs on another device than input i are collected. With bits 0 and 2 set and
        // output 0 on the input's own device, just "2" remains and the text speaks of "output 2".
        for (int o = 0; o < 64; ++o)
            if ((from >> o) & 1 && ! devices.isOneDevice (o, i))
                others.add (juce::String (o));
        // Bits were set, yet each belonged to the input's own device.
        if (others.isEmpty())
            return "what its own output is sent comes back here: a thru port or MIDI soft-thru";
        return "what output" + juce::String (others.size() > 1 ? "s " : " ") + others.joinIntoString (", ")
             + (others.size() > 1 ? " are" : " is") + " sent comes back here: a loop or route";
    }

    // Opens the inputs first, so that they are already listening when the first check goes out,
    // then the outputs. It sends, waits, closes everything and only then turns the noted bits into
    // text.
    Probe probe (MidiPortSystem& ports, const juce::Array<juce::MidiDeviceInfo>& outputs,
                 const juce::Array<juce::MidiDeviceInfo>& inputs)
    {
        Probe p;
        // nextInt leaves out its upper bound, so the + 1 makes maxTag itself possible. The same
        // tag goes into the watches and into the checks sent.
        const int tag = juce::Random::getSystemRandom().nextInt (LoopCheck::maxTag + 1);
        // Declared before the inputs, so the watches are also destroyed after them on an early
        // exit. Each watch is held by pointer because an open input keeps its address while the
        // vector grows.
        std::vector<std::unique_ptr<EchoWatch>> watches;
        std::vector<std::unique_ptr<MidiPortSystem::Input>> heard;
        for (const auto& device : inputs)
        {
            // Made even if the input is then refused, so that watches[i] stays the watch of input
            // i.
            watches.push_back (std::make_unique<EchoWatch> (tag));
            auto in = ports.openInput (device.identifier, watches.back().get());
            p.inputsRefused.add (whyNot (ports, in != nullptr));
            if (in != nullptr)
                in->start();
            heard.push_back (std::move (in));
        }

        std::vector<std::unique_ptr<MidiPortSystem::Output>> opened;
        for (const auto& device : outputs)
        {
            // A refused output is kept as null, so that positions here remain the device indices
            // the keys are made from.
            opened.push_back (ports.openOutput (device.identifier));
            p.outputsRefused.add (whyNot (ports, opened.back() != nullptr));
        }

        // With no input open nothing could come back, so the sending and the wait are left out.
        const bool listening = std::any_of (heard.begin(), heard.end(), [] (const auto& in) { return in != nullptr; });
        if (listening)
        {
            unsigned char check[LoopCheck::size];
            // One bit per output limits the checks to the first 64; later outputs still get the
            // requests below.
            for (size_t o = 0; o < opened.size() && o < 64; ++o)
                if (opened[o] != nullptr)
                {
                    LoopCheck::build (check, tag, static_cast<int> (o) + 1);
                    opened[o]->sendMessageNow (juce::MidiMessage (check, LoopCheck::size, 0.0));
                }
            unsigned char request[SysexFrame::overhead];
            // The model list ends with a zero. Each open output gets one request per model.
            for (auto& out : opened)
                for (const unsigned char* model = g_ModelIDs; out != nullptr && *model != 0; ++model)
                    out->sendMessageNow (juce::MidiMessage (request, SysexFrame::build (request, *model,
                                                                                         SysexFrame::cmdSwVersionRequest,
                                                                                         nullptr, 0), 0.0));
            // Blocks the calling thread for the whole listening time.
            juce::Thread::sleep (PortList::listenMs);
        }

        // The inputs go before their watches: once deleted they call nothing.
        heard.clear();
        opened.clear();
        const auto devices = PortTopology::of (
            outputs, inputs, [&ports] (const juce::MidiDeviceInfo& o, const juce::MidiDeviceInfo& i) { return ports.isSameDevice (o, i); },
            nullptr, ports.knowsDevices());
        // Runs after the inputs are closed, so the bits no longer change. There is one watch per
        // input, which gives echoes one entry per input as well.
        for (size_t i = 0; i < watches.size(); ++i)
            p.echoes.add (describeEchoes (watches[i]->from.load(), static_cast<int> (i), devices));
        ports.releaseAllExcept ({}, {});
        return p;
    }

    // An empty entry in `why` or `echoes` adds nothing to the line. The lists may also be shorter
    // than `devices`: StringArray gives an empty string for an index past its end, which is how
    // the outputs are printed without echoes.
    void printList (std::ostream& out, const juce::String& heading, const juce::Array<juce::MidiDeviceInfo>& devices,
                    const juce::StringArray& why, const juce::StringArray& echoes)
    {
        out << heading << std::endl;
        if (devices.isEmpty())
            out << "  none" << std::endl;
        for (int i = 0; i < devices.size(); ++i)
        {
            // This number is the same index that describeEchoes names, so "output 2" in a remark
            // is the line numbered 2 among the outputs.
            out << juce::String (i).paddedLeft (' ', 3) << "  " << devices.getReference (i).name
                << "  [" << devices.getReference (i).identifier << "]";
            if (why[i].isNotEmpty())
                out << "  (cannot be opened: " << why[i] << ")";
            if (echoes[i].isNotEmpty())
                out << "  (" << echoes[i] << ")";
            out << std::endl;
        }
    }

    // Joins the devices for which `mark` returns a text into one line for the log, as in 0 "Name"
    // [identifier]: reason. An empty mark leaves the device out; the mark "yes" lists it without a
    // text after it.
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
    // Only a name that matches nothing on either side is a failure. Without a name, empty lists
    // are printed as "none" and the result is true.
    if (portName.isNotEmpty() && outputs.isEmpty() && inputs.isEmpty())
    {
        if (log != nullptr)
            log->write ("no port named " + portName.quoted());
        return false;
    }

    // Both lists are probed before the first line is printed, so the output appears only after the
    // listening time.
    const auto p = probe (ports, outputs, inputs);
    printList (out, "MIDI outputs, probed in this order:", outputs, p.outputsRefused, {});
    printList (out, "MIDI inputs, all heard while the outputs are probed:", inputs, p.inputsRefused, p.echoes);

    if (log != nullptr)
    {
        log->write ("outputs: " + MidiInterfaceClass::describePorts (outputs));
        log->write ("inputs: " + MidiInterfaceClass::describePorts (inputs));
        if (const auto refused = describeMarked (outputs, [&] (int i) { return p.outputsRefused[i]; }); refused.isNotEmpty())
            log->write ("outputs that cannot be opened: " + refused);
        if (const auto refused = describeMarked (inputs, [&] (int i) { return p.inputsRefused[i]; }); refused.isNotEmpty())
            log->write ("inputs that cannot be opened: " + refused);
        if (const auto loops = describeMarked (inputs, [&] (int i) { return p.echoes[i]; }); loops.isNotEmpty())
            log->write ("inputs where our own messages come back: " + loops);
    }
    return true;
}
