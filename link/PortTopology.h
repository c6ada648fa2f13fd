// Voxmark Updater - which listed ports are one device, and where routes carry messages.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

#include <functional>
#include <vector>

// Decided here once, from the listings, for the link and for the model of
// studios the tests drive the search with.
//
// Devices: an output and an input are one device when the port system says
// so (on ALSA, one sequencer client) or when they are one port (the same
// identifier); one device may have several of each. Devices are numbered by
// their first output. An input that shares a device with no output is a
// device of its own where the system knows its devices (a keyboard, or an
// amplifier whose output is not listed yet), else it has no number (-1):
// nothing is known of what reaches it.
//
// Routes: what is sent on an output reaches its device, which may send
// something on its own inputs (an answer; the echo of a soft-thru amplifier
// or of Midi Through). What comes out of a port also goes wherever a route
// takes it, into another output's device, and so on. `routed` lists, for
// each output, the inputs that what it is sent may reach by way of at least
// one route; a route into a port that is not listed may bring anything back
// anywhere. Without the routes (a system that cannot tell) it is empty.
struct PortTopology
{
    using SameDevice = std::function<bool (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input)>;

    std::vector<int> outputDevice;            // per listed output
    std::vector<int> inputDevice;             // per listed input; -1: not known
    std::vector<std::vector<int>> routed;     // per output, input positions in list order
    std::vector<bool> leaves;                 // per output: a route takes its messages to a port not listed
    bool routesKnown = false;

    // `routes` null: the system cannot tell. `devicesKnown`: `sameDevice`
    // is the system's own word, not a guess.
    static PortTopology of (const juce::Array<juce::MidiDeviceInfo>& outputs,
                            const juce::Array<juce::MidiDeviceInfo>& inputs, const SameDevice& sameDevice,
                            const std::vector<MidiPortSystem::Route>* routes, bool devicesKnown = true);

    // Numbers each device by the key of its first port held, an output's
    // before an input's (one key per listed port; 0 for one not held), or
    // -1 when none is held, so that a number never comes back for another
    // device while the ledger still knows the ports that had it. Keys of
    // outputs and inputs never coincide.
    void numberByKeys (const std::vector<int>& outputKeys, const std::vector<int>& inputKeys);

    // Output `o` and input `i` are one device.
    bool isOneDevice (int o, int i) const;
};
