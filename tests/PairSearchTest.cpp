// SPDX-License-Identifier: GPL-3.0-or-later
//
// The search policy on an injected clock: port layouts, routes and the
// amplifier's latency in; the pair chosen and when out. No thread, no sleep.

#include "link/LinkTiming.h"
#include "link/PairSearch.h"
#include "link/PortTopology.h"
#include "link/RequestLedger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
    struct SearchCase
    {
        const char* name;
        int others;              // devices with an output and an input, listed before the amplifier
        double latencyMs;        // the amplifier's answer time
        bool deviceInfo;         // whether the port system knows which ports are one device
        bool sameIdentifier;     // the amplifier's output and input share an identifier
        std::vector<int> routes; // other devices' outputs (by position) that also reach the amplifier
        double expectedMs;       // when the pair is chosen
    };

    // The ports and the amplifier behind them. Keys: outputs 1.., inputs
    // 101..; the amplifier is the last device.
    struct Studio
    {
        explicit Studio (const SearchCase& c) : latency (c.latencyMs)
        {
            // Listed as a port system lists them; devices and routes as the
            // link reads them from that listing.
            juce::Array<juce::MidiDeviceInfo> outs, ins;
            for (int d = 0; d <= c.others; ++d)
            {
                const bool amp = d == c.others;
                const auto id = juce::String (d + 20) + "-0";
                outs.add ({ "device " + juce::String (d), id });
                ins.add ({ "device " + juce::String (d), amp && ! c.sameIdentifier ? juce::String (d + 20) + "-1" : id });
            }
            std::vector<MidiPortSystem::Route> routes;
            for (const int r : c.routes)
                routes.push_back ({ ins[r].identifier, outs[c.others].identifier });
            const auto sameClient = [] (const juce::MidiDeviceInfo& o, const juce::MidiDeviceInfo& i) {
                return o.identifier.upToFirstOccurrenceOf ("-", false, false) == i.identifier.upToFirstOccurrenceOf ("-", false, false);
            };
            auto t = PortTopology::of (outs, ins, c.deviceInfo ? PortTopology::SameDevice (sameClient) : nullptr,
                                       c.deviceInfo ? &routes : nullptr, c.deviceInfo);
            std::vector<int> outputKeys, inputKeys;
            for (int d = 0; d <= c.others; ++d)
            {
                outputKeys.push_back (1 + d);
                inputKeys.push_back (101 + d);
            }
            t.numberByKeys (outputKeys, inputKeys);
            for (int d = 0; d <= c.others; ++d)
            {
                outputs.push_back ({ 1 + d, d, t.outputDevice[static_cast<size_t> (d)], outs[d].identifier });
                for (const int i : t.routed[static_cast<size_t> (d)])
                    outputs.back().routed.push_back (101 + i);
                outputs.back().leaves = t.leaves[static_cast<size_t> (d)];
                inputs.push_back ({ 101 + d, d, t.inputDevice[static_cast<size_t> (d)], ins[d].identifier });
            }
            routesKnown = t.routesKnown;
            ampOutput = 1 + c.others;
            ampInput = 101 + c.others;
            reaching = { ampOutput };
            for (const int r : c.routes)
                reaching.push_back (1 + r);
        }

        // Runs the search until it chooses a pair or `untilMs` passes.
        void run (PairSearch& search, RequestLedger& ledger, double untilMs)
        {
            search.setPorts (outputs, inputs, routesKnown);
            double now = 0.0;
            while (now <= untilMs && pairOutput == 0)
            {
                const auto step = search.step (now);
                for (const auto& ask : step.asks)
                {
                    asked.push_back (ask.outputKey);
                    // The amplifier answers every request that reaches it, in order.
                    if (std::find (reaching.begin(), reaching.end(), ask.outputKey) != reaching.end())
                        answers.push_back (std::max (now, answers.empty() ? 0.0 : answers.back()) + latency);
                }
                if (step.pairInput != 0)
                {
                    pairOutput = step.pairOutput;
                    pairInput = step.pairInput;
                    chosenAtMs = now;
                    break;
                }

                // The next moment anything happens: an answer or the wake-up.
                double next = step.wakeAtMs;
                for (const double a : answers)
                    if (a > now)
                    {
                        next = std::min (next, a);
                        break;
                    }
                for (const double a : answers)
                    if (a > now && a <= next)
                        ledger.addReply (ampInput, a);
                now = std::max (next, now + 0.001);
            }
        }

        double latency;
        bool routesKnown = true;
        std::vector<PairSearch::Port> outputs, inputs;
        int ampOutput = 0, ampInput = 0;
        std::vector<int> reaching;
        std::vector<double> answers;
        std::vector<int> asked;
        int pairOutput = 0, pairInput = 0;
        double chosenAtMs = -1.0;
    };

    class Search : public ::testing::TestWithParam<SearchCase> {};
}

TEST_P (Search, ChoosesTheAmplifiersOwnPair)
{
    const auto& c = GetParam();
    RequestLedger ledger;
    PairSearch search (ledger);
    Studio studio (c);
    studio.run (search, ledger, 60000.0);

    EXPECT_EQ (studio.ampOutput, studio.pairOutput);
    EXPECT_EQ (studio.ampInput, studio.pairInput);
    // The search is stepped a microsecond past a deadline it waits out.
    EXPECT_NEAR (c.expectedMs, studio.chosenAtMs, 0.01) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Layouts, Search, ::testing::Values (
    // A request and its answer, the only request that could have come to
    // that input: the pair, once the other outputs' loop checks could have
    // come back (none did). However many ports are listed before the
    // amplifier, and however slow it is.
    SearchCase { "Alone", 0, 2.0, true, true, {}, 2.0 },
    SearchCase { "LastOf4", 3, 2.0, true, true, {}, 50.0 },
    SearchCase { "LastOf16", 15, 2.0, true, true, {}, 50.0 },
    SearchCase { "LastOf32", 31, 2.0, true, true, {}, 50.0 },
    SearchCase { "Slow", 3, 1500.0, true, true, {}, 1500.0 },
    SearchCase { "AtTheAnswerLimit", 3, 2000.0, true, true, {}, 2000.0 },
    // A route the system tells of from another output also reaches the
    // amplifier: its answers are in doubt, so the pair is confirmed with a
    // fresh request once both are answered (at 4), on the amplifier's own
    // output, never the other one.
    SearchCase { "RouteFromTheFirstOutput", 2, 2.0, true, true, { 0 }, 54.0 },
    // Its three answers come 1.5 s apart, the third too late for its
    // request; the fresh request waits until none is open, and the late
    // answer that follows is taken for it (answers in order).
    SearchCase { "RouteAndSlow", 2, 1500.0, true, true, { 0, 1 }, 3000.0 },
    // Nothing known of devices nor routes, but the port that is both output
    // and input is one device: as above, a route the system does not show
    // cannot be told apart.
    SearchCase { "NoDeviceInfo", 2, 2.0, false, true, {}, 50.0 },
    SearchCase { "NoDeviceInfoSlow", 2, 1500.0, false, true, {}, 1500.0 },
    SearchCase { "NoDeviceInfoRouteFromTheFirstOutput", 1, 2.0, false, true, { 0 }, 50.0 },
    // Nor a shared identifier: any output could reach the input, so each
    // fresh request waits until every older one is answered or its longest
    // window (a loop's echo time twice over the answer limit) has passed, and
    // the outputs are confirmed in list order, each unanswered one costing
    // that window.
    SearchCase { "NoDeviceInfoNoIdentifier", 2, 2.0, false, false, {}, 6302.0 },
    SearchCase { "NoDeviceInfoNoIdentifierSlow", 1, 1500.0, false, false, {}, 5700.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// With nothing answering, each output is asked once per repeat interval, and
// never while its previous request could still be answered.
TEST (PairSearch, AsksEachOutputOncePerRepeatInterval)
{
    RequestLedger ledger;
    PairSearch search (ledger);
    search.setPorts ({ { 1, 0, 0, "20-0" }, { 2, 1, 1, "21-0" } }, { { 101, 0, 0, "20-0" } });

    std::map<int, std::vector<double>> asked;
    for (double now = 0.0; now < 3 * LinkTiming::requestRepeatMs; now += 10.0)
        for (const auto& ask : search.step (now).asks)
            asked[ask.outputKey].push_back (now);

    const std::vector<double> expected { 0.0, LinkTiming::requestRepeatMs, 2.0 * LinkTiming::requestRepeatMs };
    EXPECT_EQ (expected, asked[1]);
    EXPECT_EQ (expected, asked[2]);
}

// The candidate's input goes while its pair is being confirmed: dropped at
// once, and the search goes on without waiting for the answer limit.
TEST (PairSearch, ACandidateWhosePortGoesIsDroppedAtOnce)
{
    RequestLedger ledger;
    PairSearch search (ledger);
    // A route from output 1 into the amplifier's input: its answers are in
    // doubt, so the pair needs confirming.
    const std::vector<PairSearch::Port> outputs { { 1, 0, 0, "20-0", { 102 } }, { 2, 1, 1, "21-0" } };
    search.setPorts (outputs, { { 101, 0, 0, "20-0" }, { 102, 1, 1, "21-0" } });

    search.step (0.0);                 // the first round
    ledger.addReply (102, 2.0);        // both requests reached the amplifier
    ledger.addReply (102, 4.0);
    auto step = search.step (4.0);     // a copy on a loop may yet come
    EXPECT_TRUE (step.asks.empty());
    EXPECT_EQ (2.0 + LinkTiming::loopEchoMs, step.wakeAtMs);
    step = search.step (step.wakeAtMs);   // confirming on output 2
    ASSERT_EQ (1u, step.asks.size());
    EXPECT_EQ (2, step.asks[0].outputKey);
    EXPECT_EQ (102, step.asks[0].modelFromInput);
    EXPECT_TRUE (search.isConfirming());

    search.setPorts (outputs, { { 101, 0, 0, "20-0" } });   // unplugged
    step = search.step (60.0);
    EXPECT_FALSE (search.isConfirming());
    EXPECT_TRUE (step.notes.contains ("the candidate input has gone"));

    // Back under new handles, with no route: asked at once, and its answer,
    // the only request that could have come there, is the pair.
    search.setPorts ({ { 1, 0, 0, "20-0" }, { 3, 1, 3, "21-0" } }, { { 101, 0, 0, "20-0" }, { 103, 1, 3, "21-0" } });
    step = search.step (1000.0);
    ASSERT_EQ (1u, step.asks.size());
    EXPECT_EQ (3, step.asks[0].outputKey);
    EXPECT_TRUE (step.asks[0].loopCheckFirst);
    ledger.addReply (103, 1002.0);
    step = search.step (1002.0);
    EXPECT_TRUE (step.asks.empty());
    EXPECT_EQ (3, step.pairOutput);
    EXPECT_EQ (103, step.pairInput);
}

// An answer heard once no output is held (a filter that leaves only inputs,
// or the output went before its input): nothing to confirm on, nothing
// chosen, and the search goes on.
TEST (PairSearch, AnAnswerWithNoOutputLeftChoosesNothing)
{
    RequestLedger ledger;
    PairSearch search (ledger);
    search.setPorts ({ { 1, 0, 0, "20-0", { 101 } } }, { { 101, 0, 0, "20-0" } });
    search.step (0.0);
    ledger.addReply (101, 2.0);
    search.setPorts ({}, { { 101, 0, 0, "20-0" } });   // the output went first

    for (const double now : { 2.0, 60.0, 3000.0 })
    {
        const auto step = search.step (now);
        EXPECT_EQ (0, step.pairInput) << now;
        EXPECT_TRUE (step.asks.empty()) << now;
        EXPECT_FALSE (search.isConfirming()) << now;
    }
}

// An answer from before a restart (the connection lost) starts nothing;
// only a reply that comes afterwards makes a candidate.
TEST (PairSearch, RepliesBeforeARestartAreNoCandidate)
{
    RequestLedger ledger;
    PairSearch search (ledger);
    search.setPorts ({ { 1, 0, 0, "20-0" } }, { { 101, 0, 0, "20-0" } });
    search.step (0.0);
    ledger.addReply (101, 5.0);
    search.restart();
    auto step = search.step (6.0);
    EXPECT_FALSE (search.isConfirming());
    EXPECT_TRUE (step.asks.empty());
}
