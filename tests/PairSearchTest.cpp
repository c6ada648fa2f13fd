// SPDX-License-Identifier: GPL-3.0-or-later
//
// The search policy on an injected clock: port layouts, routes and the
// amplifier's latency in; the pair chosen and when out. No thread, no sleep.

#include "link/LinkTiming.h"
#include "link/PairSearch.h"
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
            for (int d = 0; d <= c.others; ++d)
            {
                const bool amp = d == c.others;
                const auto id = juce::String (d + 20) + "-0";
                outputs.push_back ({ 1 + d, d, c.deviceInfo ? d : 1 + d, id });
                inputs.push_back ({ 101 + d, d, c.deviceInfo ? d : -1,
                                    amp && ! c.sameIdentifier ? id + "-in" : id });
            }
            ampOutput = 1 + c.others;
            ampInput = 101 + c.others;
            reaching = { ampOutput };
            for (const int r : c.routes)
                reaching.push_back (1 + r);
        }

        // Runs the search until it chooses a pair or `untilMs` passes.
        void run (PairSearch& search, RequestLedger& ledger, double untilMs)
        {
            search.setPorts (outputs, inputs);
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
    EXPECT_DOUBLE_EQ (c.expectedMs, studio.chosenAtMs);
}

INSTANTIATE_TEST_SUITE_P (Layouts, Search, ::testing::Values (
    // A request and its answer; the fresh request once the other outputs'
    // requests could have come back through a loop (none did, so none could
    // reach the amplifier); its answer. However many ports are listed before
    // the amplifier.
    SearchCase { "Alone", 0, 2.0, true, true, {}, 4.0 },
    SearchCase { "LastOf4", 3, 2.0, true, true, {}, 52.0 },
    SearchCase { "LastOf16", 15, 2.0, true, true, {}, 52.0 },
    SearchCase { "LastOf32", 31, 2.0, true, true, {}, 52.0 },
    SearchCase { "Slow", 3, 1500.0, true, true, {}, 3000.0 },
    SearchCase { "AtTheAnswerLimit", 3, 2000.0, true, true, {}, 4000.0 },
    // A route from another output also reaches the amplifier: its output
    // never becomes the pair. (Its answer comes first and is taken for the
    // fresh request's; the pair is the amplifier's own all the same.)
    SearchCase { "RouteFromTheFirstOutput", 2, 2.0, true, true, { 0 }, 52.0 },
    SearchCase { "RouteAndSlow", 2, 1500.0, true, true, { 0, 1 }, 3000.0 },
    // Nothing known of devices, but the port that is both output and input
    // is the amplifier's own.
    SearchCase { "NoDeviceInfo", 2, 2.0, false, true, {}, 52.0 },
    SearchCase { "NoDeviceInfoSlow", 2, 1500.0, false, true, {}, 3000.0 },
    SearchCase { "NoDeviceInfoRouteFromTheFirstOutput", 1, 2.0, false, true, { 0 }, 52.0 },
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
    const std::vector<PairSearch::Port> outputs { { 1, 0, 0, "20-0" }, { 2, 1, 1, "21-0" } };
    search.setPorts (outputs, { { 101, 0, 0, "20-0" }, { 102, 1, 1, "21-0" } });

    search.step (0.0);                 // the first round
    ledger.addReply (102, 2.0);
    auto step = search.step (2.0);     // output 1 may yet turn out to be a loop
    EXPECT_TRUE (step.asks.empty());
    EXPECT_EQ (LinkTiming::loopEchoMs, step.wakeAtMs);
    step = search.step (step.wakeAtMs);   // confirming on output 2
    ASSERT_EQ (1u, step.asks.size());
    EXPECT_EQ (2, step.asks[0].outputKey);
    EXPECT_EQ (102, step.asks[0].modelFromInput);
    EXPECT_TRUE (search.isConfirming());

    search.setPorts (outputs, { { 101, 0, 0, "20-0" } });   // unplugged
    step = search.step (60.0);
    EXPECT_FALSE (search.isConfirming());
    EXPECT_TRUE (step.notes.contains ("the candidate input has gone"));

    // Back under new handles: asked at once, found at once.
    search.setPorts ({ { 1, 0, 0, "20-0" }, { 3, 1, 3, "21-0" } }, { { 101, 0, 0, "20-0" }, { 103, 1, 3, "21-0" } });
    step = search.step (1000.0);
    ASSERT_EQ (1u, step.asks.size());
    EXPECT_EQ (3, step.asks[0].outputKey);
    ledger.addReply (103, 1002.0);
    step = search.step (1002.0);
    ASSERT_EQ (1u, step.asks.size());
    ledger.addReply (103, 1004.0);
    step = search.step (1004.0);
    EXPECT_EQ (3, step.pairOutput);
    EXPECT_EQ (103, step.pairInput);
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
