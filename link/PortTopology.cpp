// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PortTopology.h"

#include <algorithm>
#include <numeric>

namespace
{
    // Follows parents to the root that stands for the group, shortening the path on the way. It
    // ends because a parent is never larger than its child, which join keeps true.
    int find (std::vector<int>& parent, int x)
    {
        while (parent[static_cast<size_t> (x)] != x)
            x = parent[static_cast<size_t> (x)] = parent[static_cast<size_t> (parent[static_cast<size_t> (x)])];
        return x;
    }

    int indexOf (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
    {
        for (int i = 0; i < devices.size(); ++i)
            if (devices.getReference (i).identifier == identifier)
                return i;
        return -1;
    }
}

PortTopology PortTopology::of (const juce::Array<juce::MidiDeviceInfo>& outputs,
                               const juce::Array<juce::MidiDeviceInfo>& inputs, const SameDevice& sameDevice,
                               const std::vector<MidiPortSystem::Route>* routes, bool devicesKnown)
{
    const int numOutputs = outputs.size();
    const int numInputs = inputs.size();

    // Outputs are 0 .. numOutputs - 1, inputs follow; the smallest member of
    // a group stands for it, so a device takes the number of its first output.
    std::vector<int> parent (static_cast<size_t> (numOutputs + numInputs));
    std::iota (parent.begin(), parent.end(), 0);
    // Hangs the larger root under the smaller. With two outputs (0, 1) and one input (2) that
    // matches both, the first join sets parent[2] to 0 and the second sets parent[1] to 0, so both
    // outputs become one device through the input they share.
    const auto join = [&parent] (int a, int b) {
        const int x = find (parent, a), y = find (parent, b);
        parent[static_cast<size_t> (std::max (x, y))] = std::min (x, y);
    };
    for (int o = 0; o < numOutputs; ++o)
        for (int i = 0; i < numInputs; ++i)
        {
            const auto& out = outputs.getReference (o);
            const auto& in = inputs.getReference (i);
            if (out.identifier == in.identifier || (sameDevice && sameDevice (out, in)))
                join (o, numOutputs + i);
        }

    PortTopology t;
    for (int o = 0; o < numOutputs; ++o)
        t.outputDevice.push_back (find (parent, o));
    for (int i = 0; i < numInputs; ++i)
    {
        // A group without an output has a root of numOutputs or more. With two outputs, an
        // unmatched first input keeps group 2: its own device if devicesKnown, otherwise -1.
        const int group = find (parent, numOutputs + i);
        t.inputDevice.push_back (group < numOutputs || devicesKnown ? group : -1);
    }

    // routed and leaves get one entry per output even without routes, so they can be indexed by
    // output either way.
    t.routesKnown = routes != nullptr;
    t.routed.resize (static_cast<size_t> (numOutputs));
    t.leaves.resize (static_cast<size_t> (numOutputs), false);
    if (routes == nullptr)
        return t;

    // Where each route starts: a listed input, or a port of a device not
    // listed as an input (yet), known by one of that device's outputs.
    std::vector<int> routeDevice;
    for (const auto& r : *routes)
    {
        // Stays -1 when no device is found, and the walk below then passes over the route, since
        // the devices it visits are numbered from 0. In the second lookup sameDevice gets an empty
        // name for the route's port and has only the identifier to go by.
        int device = -1;
        if (const int i = indexOf (inputs, r.fromInput); i >= 0)
            device = t.inputDevice[static_cast<size_t> (i)];
        else
            for (int o = 0; o < numOutputs && device < 0; ++o)
                if (outputs.getReference (o).identifier == r.fromInput
                    || (sameDevice && sameDevice (outputs.getReference (o), { {}, r.fromInput })))
                    device = t.outputDevice[static_cast<size_t> (o)];
        routeDevice.push_back (device);
    }

    // From an output: what its device sends goes wherever a route from it
    // leads, into another device, and on.
    const auto inputsOf = [&t] (int device) {
        // The devices asked for are outputs' numbers, 0 or more, so an input whose device is -1 is
        // not found here.
        std::vector<int> found;
        for (size_t i = 0; i < t.inputDevice.size(); ++i)
            if (t.inputDevice[i] == device)
                found.push_back (static_cast<int> (i));
        return found;
    };
    // Walks from device to device along the routes, afresh for each output. If a route leads from
    // device 0 to an output of device 1, and another from device 1 to device 2, output 0 gets the
    // inputs of both 1 and 2.
    for (int o = 0; o < numOutputs; ++o)
    {
        std::vector<bool> reachedByRoute (static_cast<size_t> (numInputs), false);
        std::vector<bool> deviceDone (static_cast<size_t> (numOutputs), false);
        std::vector<int> devices { t.outputDevice[static_cast<size_t> (o)] };
        // An output's device number is itself an output position, the smallest in its group, so it
        // fits deviceDone.
        deviceDone[static_cast<size_t> (devices.back())] = true;

        while (! devices.empty())
        {
            const int from = devices.back();
            devices.pop_back();
            for (size_t r = 0; r < routes->size(); ++r)
            {
                if (routeDevice[r] != from)
                    continue;
                const int to = indexOf (outputs, (*routes)[r].toOutput);
                if (to < 0)
                {
                    // Into a port not listed: whatever comes back, anywhere,
                    // may have come that way.
                    std::fill (reachedByRoute.begin(), reachedByRoute.end(), true);
                    t.leaves[static_cast<size_t> (o)] = true;
                    continue;
                }
                const int device = t.outputDevice[static_cast<size_t> (to)];
                for (const int i : inputsOf (device))
                    reachedByRoute[static_cast<size_t> (i)] = true;
                // Each device is walked once, which ends the walk when routes form a ring. Its
                // inputs were marked before this test, so a route back to the starting device
                // still counts that device's own inputs as reached.
                if (! deviceDone[static_cast<size_t> (device)])
                {
                    deviceDone[static_cast<size_t> (device)] = true;
                    devices.push_back (device);
                }
            }
        }

        // Stores positions in the input list, ascending and each once. numberByKeys leaves them as
        // positions.
        for (int i = 0; i < numInputs; ++i)
            if (reachedByRoute[static_cast<size_t> (i)])
                t.routed[static_cast<size_t> (o)].push_back (i);
    }
    return t;
}

void PortTopology::numberByKeys (const std::vector<int>& outputKeys, const std::vector<int>& inputKeys)
{
    // A device takes the key of its first held output, else of its first held input, else -1. Key
    // 0 means not held: with outputDevice {0, 0} and outputKeys {0, 7}, both outputs get 7, and so
    // do the inputs of device 0.
    const auto keyOf = [&] (int device) {
        if (device < 0)
            return -1;
        for (size_t o = 0; o < outputDevice.size() && o < outputKeys.size(); ++o)
            if (outputDevice[o] == device && outputKeys[o] != 0)
                return outputKeys[o];
        for (size_t i = 0; i < inputDevice.size() && i < inputKeys.size(); ++i)
            if (inputDevice[i] == device && inputKeys[i] != 0)
                return inputKeys[i];
        return -1;
    };
    // Both new lists are finished before either is stored, because keyOf still looks devices up by
    // their old numbers.
    std::vector<int> outs, ins;
    for (const int d : outputDevice)
        outs.push_back (keyOf (d));
    for (const int d : inputDevice)
        ins.push_back (keyOf (d));
    outputDevice = std::move (outs);
    inputDevice = std::move (ins);
}

bool PortTopology::isOneDevice (int o, int i) const
{
    // o and i are list positions, so the -1 of a failed lookup, or a position past the end, gives
    // false.
    return o >= 0 && i >= 0 && static_cast<size_t> (o) < outputDevice.size() && static_cast<size_t> (i) < inputDevice.size()
        && inputDevice[static_cast<size_t> (i)] == outputDevice[static_cast<size_t> (o)];
}
