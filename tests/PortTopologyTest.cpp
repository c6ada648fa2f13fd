// SPDX-License-Identifier: GPL-3.0-or-later
//
// Which listed ports are one device, and where routes carry what an output is
// sent: layouts as the systems list them, in a table.

#include "link/PortTopology.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    struct TopologyCase
    {
        const char* name;
        std::vector<std::string> outputs, inputs;              // identifiers, "client-port"
        std::vector<std::pair<std::string, std::string>> routes; // input identifier -> output identifier
        bool routesKnown;
        bool devicesKnown;
        std::vector<int> outputDevice, inputDevice;            // as numbered by keys: outputs 1.., inputs 101..
        std::vector<std::vector<int>> routed;                  // per output, input positions
        std::vector<bool> leaves;
    };

    class Topology : public ::testing::TestWithParam<TopologyCase> {};

    juce::Array<juce::MidiDeviceInfo> listed (const std::vector<std::string>& identifiers)
    {
        juce::Array<juce::MidiDeviceInfo> devices;
        for (const auto& id : identifiers)
            devices.add ({ juce::String ("port ") + id, id });
        return devices;
    }

    // As on ALSA: one client, one device.
    bool sameClient (const juce::MidiDeviceInfo& o, const juce::MidiDeviceInfo& i)
    {
        return o.identifier.upToFirstOccurrenceOf ("-", false, false) == i.identifier.upToFirstOccurrenceOf ("-", false, false);
    }
}

TEST_P (Topology, NumbersDevicesAndFollowsRoutes)
{
    const auto& c = GetParam();
    std::vector<MidiPortSystem::Route> routes;
    for (const auto& [from, to] : c.routes)
        routes.push_back ({ from, to });

    auto t = PortTopology::of (listed (c.outputs), listed (c.inputs), c.devicesKnown ? sameClient : PortTopology::SameDevice(),
                               c.routesKnown ? &routes : nullptr, c.devicesKnown);
    std::vector<int> outputKeys, inputKeys;
    for (size_t o = 0; o < c.outputs.size(); ++o)
        outputKeys.push_back (1 + static_cast<int> (o));
    for (size_t i = 0; i < c.inputs.size(); ++i)
        inputKeys.push_back (101 + static_cast<int> (i));
    t.numberByKeys (outputKeys, inputKeys);

    EXPECT_EQ (c.outputDevice, t.outputDevice);
    EXPECT_EQ (c.inputDevice, t.inputDevice);
    EXPECT_EQ (c.routesKnown, t.routesKnown);
    EXPECT_EQ (c.routed, t.routed);
    EXPECT_EQ (c.leaves, t.leaves);
}

INSTANTIATE_TEST_SUITE_P (Layouts, Topology, ::testing::Values (
    // Midi Through and an amplifier, each one port both ways: two devices,
    // nothing routed.
    TopologyCase { "ThroughAndAmplifier", { "14-0", "24-0" }, { "14-0", "24-0" }, {}, true, true,
                   { 1, 2 }, { 1, 2 }, { {}, {} }, { false, false } },
    // A device with two outputs and two inputs on one client is one device,
    // numbered by its first output; a keyboard (input only) is one of its own.
    TopologyCase { "OneClientManyPortsAndAKeyboard", { "20-0", "20-1" }, { "20-0", "20-1", "30-0" }, {}, true, true,
                   { 1, 1 }, { 1, 1, 103 }, { {}, {} }, { false, false } },
    // Where the system cannot say which ports are one device, only a port
    // that is both is; an input with no output of its own is not known.
    TopologyCase { "DevicesNotKnown", { "20-0", "21-0" }, { "20-0", "21-1" }, {}, false, false,
                   { 1, 2 }, { 1, -1 }, { {}, {} }, { false, false } },
    // The amplifier's input listed before its output: a device of its own
    // until the output comes.
    TopologyCase { "InputBeforeItsOutput", { "14-0" }, { "14-0", "24-0" }, {}, true, true,
                   { 1 }, { 1, 102 }, { {} }, { false } },
    // Midi Through routed into the amplifier: what Midi Through is sent
    // reaches the amplifier's input; the other way nothing.
    TopologyCase { "RouteFromThrough", { "14-0", "24-0" }, { "14-0", "24-0" }, { { "14-0", "24-0" } }, true, true,
                   { 1, 2 }, { 1, 2 }, { { 1 }, {} }, { false, false } },
    // The amplifier monitored through Midi Through.
    TopologyCase { "RouteIntoThrough", { "14-0", "24-0" }, { "14-0", "24-0" }, { { "24-0", "14-0" } }, true, true,
                   { 1, 2 }, { 1, 2 }, { {}, { 0 } }, { false, false } },
    // Both ways: each reaches the other and, by way of it, its own input.
    TopologyCase { "RoutesBothWays", { "14-0", "24-0" }, { "14-0", "24-0" }, { { "14-0", "24-0" }, { "24-0", "14-0" } },
                   true, true, { 1, 2 }, { 1, 2 }, { { 0, 1 }, { 0, 1 } }, { false, false } },
    // A chain: the amplifier into Midi Through, Midi Through into a synth.
    TopologyCase { "AChain", { "14-0", "24-0", "28-0" }, { "14-0", "24-0", "28-0" },
                   { { "24-0", "14-0" }, { "14-0", "28-0" } }, true, true,
                   { 1, 2, 3 }, { 1, 2, 3 }, { { 2 }, { 0, 2 }, {} }, { false, false, false } },
    // A route from a port not listed as an input yet (its output is): it
    // starts at that device all the same.
    TopologyCase { "RouteFromAnUnlistedInput", { "14-0", "24-0" }, { "14-0" }, { { "24-0", "14-0" } }, true, true,
                   { 1, 2 }, { 1 }, { {}, { 0 } }, { false, false } },
    // A route into a port not listed: anything may come back anywhere.
    TopologyCase { "RouteIntoAPortNotListed", { "14-0", "24-0" }, { "14-0", "24-0" }, { { "14-0", "40-0" } }, true, true,
                   { 1, 2 }, { 1, 2 }, { { 0, 1 }, {} }, { true, false } },
    // A system that cannot tell its routes: none known, none followed.
    TopologyCase { "RoutesNotTold", { "14-0", "24-0" }, { "14-0", "24-0" }, { { "14-0", "24-0" } }, false, true,
                   { 1, 2 }, { 1, 2 }, { {}, {} }, { false, false } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Device numbers are keys, which never come back: a port that went keeps a
// number no other device takes, whatever the positions of the listing.
TEST (Topology, NumbersAreKeysNotPositions)
{
    const auto outputs = listed ({ "14-0", "24-0" });
    const auto inputs = listed ({ "14-0", "24-0" });
    auto first = PortTopology::of (outputs, inputs, sameClient, nullptr, true);
    first.numberByKeys ({ 1, 2 }, { 3, 4 });

    // The amplifier's output went and a synth is listed where it was.
    auto second = PortTopology::of (listed ({ "14-0", "28-0" }), listed ({ "14-0", "28-0" }), sameClient, nullptr, true);
    second.numberByKeys ({ 1, 7 }, { 3, 8 });
    EXPECT_EQ (2, first.outputDevice[1]);
    EXPECT_EQ (7, second.outputDevice[1]);
    EXPECT_EQ (7, second.inputDevice[1]);

    // A port not held has no key: its device is known by its first port held.
    auto third = PortTopology::of (listed ({ "20-0", "20-1" }), listed ({ "20-0" }), sameClient, nullptr, true);
    third.numberByKeys ({ 0, 5 }, { 9 });
    EXPECT_EQ ((std::vector<int> { 5, 5 }), third.outputDevice);
    EXPECT_EQ ((std::vector<int> { 5 }), third.inputDevice);
}
