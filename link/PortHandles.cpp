// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PortHandles.h"

#include "link/LinkTiming.h"

#include <algorithm>

// Opens, holds and lets go of the MIDI ports, matching them by identifier against the port lists.
// update does the outputs first, then the inputs; each pass builds a new vector in list order,
// moving held handles across and opening what is missing. A refused open is noted in failedAt,
// which mayTry reads to space out retries and refused reads to report them. An input that went
// waits in staleInputs, and update closes it only once another input is held. keepOnly and
// closeAll shrink the set.
PortHandles::InputPort::~InputPort()
{
    // port is null when the open was refused, since updateInputs makes the InputPort before it
    // tries to open.
    if (port != nullptr)
        port->stop();
    port.reset();
    tap.reset();
}

PortHandles::PortHandles (MidiPortSystem& portSystem, Tap::Receiver r)
    : ports (portSystem), receiver (std::move (r))
{
}

PortHandles::~PortHandles()
{
    // Runs before any member is destroyed, so the receiver that the taps refer to still exists
    // while the inputs stop.
    closeAll();
}

bool PortHandles::mayTry (const juce::String& kind, const juce::String& identifier, double nowMs) const
{
    // The kind is part of the key because an output and an input may share one identifier, and a
    // refused output must not hold back the input.
    const auto found = failedAt.find (kind + " " + identifier);
    return found == failedAt.end() || nowMs - found->second.at >= LinkTiming::reopenRetryMs;
}

std::vector<PortHandles::Refused> PortHandles::refused (const PortLists& lists) const
{
    std::vector<Refused> result;
    for (const auto& [key, failure] : failedAt)
    {
        // Failures of ports that left the list stay in failedAt, hence this check. A port that
        // comes back soon therefore still waits out the time since its last failure.
        const auto& id = failure.port.info.identifier;
        const bool listed = failure.port.kind == "output" ? lists.indexOfOutput (id) >= 0 : lists.indexOfInput (id) >= 0;
        if (listed)
            result.push_back (failure.port);
    }
    return result;
}

void PortHandles::update (const PortLists& lists, double nowMs, const OpenFailure& failed,
                          const std::function<bool()>& stop)
{
    updateOutputs (lists, nowMs, failed, stop);
    updateInputs (lists, nowMs, failed, stop);
}

void PortHandles::updateOutputs (const PortLists& lists, double nowMs, const OpenFailure& failed,
                                 const std::function<bool()>& stop)
{
    // A port that went is let go, also when a new one has its identifier.
    outputPorts.erase (std::remove_if (outputPorts.begin(), outputPorts.end(), [&] (const OutputPort& o) {
                           return lists.indexOfOutput (o.info.identifier) < 0 || ! o.port->isAlive();
                       }),
                       outputPorts.end());

    std::vector<OutputPort> next;
    for (int i = 0; i < lists.outputs.size(); ++i)
    {
        const auto& info = lists.outputs.getReference (i);
        auto held = std::find_if (outputPorts.begin(), outputPorts.end(),
                                  [&] (const OutputPort& o) { return o.info.identifier == info.identifier; });
        // Held ports move across before stop is asked, so a stop leaves them open and only keeps
        // new ones from being opened.
        if (held != outputPorts.end())
        {
            next.push_back (std::move (*held));
            continue;
        }
        if (stop() || ! mayTry ("output", info.identifier, nowMs))
            continue;

        if (auto port = ports.openOutput (info.identifier))
        {
            failedAt.erase ("output " + info.identifier);
            next.push_back ({ nextKey++, info, std::move (port) });
        }
        else
        {
            const auto why = ports.getLastOpenError();
            // Replaces any earlier failure of this port, so the wait before the next try starts
            // again from nowMs.
            failedAt["output " + info.identifier] = { nowMs, { "output", info, why } };
            failed ("output", i, info, why);
        }
    }
    // Held in list order.
    outputPorts = std::move (next);
}

void PortHandles::updateInputs (const PortLists& lists, double nowMs, const OpenFailure& failed,
                                const std::function<bool()>& stop)
{
    std::vector<std::unique_ptr<InputPort>> next, gone;
    // A port that is listed but no longer alive counts as gone too, and the loop below may then
    // open it afresh in the same pass, under a new key.
    for (auto& in : inputPorts)
        (lists.indexOfInput (in->info.identifier) >= 0 && in->port->isAlive() ? next : gone).push_back (std::move (in));
    inputPorts.clear();

    // New inputs start before any old one goes.
    std::vector<std::unique_ptr<InputPort>> ordered;
    for (int i = 0; i < lists.inputs.size(); ++i)
    {
        const auto& info = lists.inputs.getReference (i);
        // Inputs already moved to ordered leave null pointers behind in next, which the search has
        // to step over.
        auto held = std::find_if (next.begin(), next.end(),
                                  [&] (const auto& in) { return in != nullptr && in->info.identifier == info.identifier; });
        if (held != next.end())
        {
            ordered.push_back (std::move (*held));
            continue;
        }
        if (stop() || ! mayTry ("input", info.identifier, nowMs))
            continue;

        auto in = std::make_unique<InputPort>();
        // The tap needs its key before the port opens, so a refused input uses up a number: if key
        // 5 is refused, the next port opened gets 6. Gaps do no harm, as keys only have to differ.
        in->key = nextKey++;
        in->info = info;
        in->tap = std::make_unique<Tap> (in->key, receiver);
        in->port = ports.openInput (info.identifier, in->tap.get());
        if (in->port == nullptr)
        {
            const auto why = ports.getLastOpenError();
            failedAt["input " + info.identifier] = { nowMs, { "input", info, why } };
            failed ("input", i, info, why);
            continue;
        }
        failedAt.erase ("input " + info.identifier);
        in->port->start();
        ordered.push_back (std::move (in));
    }
    inputPorts = std::move (ordered);

    // If the list empties while key 3 is held, inputPorts is empty here, so 3 stays started in
    // staleInputs with its tap silenced. When a later update starts key 4, inputPorts is no longer
    // empty and 3 goes. If that open is refused, 3 stays on.
    for (auto& in : gone)
    {
        in->tap->listening.store (false);
        staleInputs.push_back (std::move (in));
    }

    // The inputs of vanished ports go only while another one stays started.
    if (! inputPorts.empty())
        staleInputs.clear();
}

void PortHandles::keepOnly (int outputKey, int inputKey)
{
    // The outputs are cut down even when inputKey is not found; the inputs are then all left as
    // they are.
    outputPorts.erase (std::remove_if (outputPorts.begin(), outputPorts.end(),
                                       [&] (const OutputPort& o) { return o.key != outputKey; }),
                       outputPorts.end());

    // The kept input stays started, so the others can go at once.
    if (findInput (inputKey) == nullptr)
        return;
    inputPorts.erase (std::remove_if (inputPorts.begin(), inputPorts.end(),
                                      [&] (const auto& in) { return in->key != inputKey; }),
                      inputPorts.end());
    staleInputs.clear();
}

void PortHandles::closeAll()
{
    inputPorts.clear();
    staleInputs.clear();
    outputPorts.clear();
}

PortHandles::OutputPort* PortHandles::findOutput (int key)
{
    for (auto& o : outputPorts)
        if (o.key == key)
            return &o;
    return nullptr;
}

PortHandles::InputPort* PortHandles::findInput (int key)
{
    for (auto& in : inputPorts)
        if (in->key == key)
            return in.get();
    return nullptr;
}
