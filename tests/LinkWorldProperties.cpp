// SPDX-License-Identifier: GPL-3.0-or-later
//
// Properties of the link's search and ledger over generated studios
// (tests/support/LinkWorld.h): amplifiers of any latency up to the answer
// limit, busy or not, silent after the preset or a toggle, with soft-thru or
// not, their ports listed in either order; Midi Through and cable loops;
// routes both ways, told by the system or not; other devices plugged and
// unplugged at any moment; other programs' messages and floods; and a user
// who clicks at any pace. A counterexample RapidCheck shrinks becomes a
// row of LinkWorldTest.cpp.

#include "link/LinkTiming.h"
#include "tests/support/LinkWorld.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>

namespace
{
    using namespace LinkWorld;

    rc::Gen<double> latency()
    {
        return rc::gen::oneOf (rc::gen::element (1.0, 2.0, 5.0, 800.0, 1500.0, 2000.0),
                               rc::gen::map (rc::gen::inRange (1, LinkTiming::answerLimitMs + 1),
                                             [] (int ms) { return static_cast<double> (ms); }));
    }

    rc::Gen<Amplifier> amplifier (bool ownPorts)
    {
        return rc::gen::exec ([ownPorts] {
            Amplifier a;
            a.model = *rc::gen::element<unsigned char> (0x6C, 0x74);
            a.latencyMs = *latency();
            a.busy = *rc::gen::arbitrary<bool>();
            a.silentAfter = *rc::gen::element<unsigned char> (0, 0, 0x02, 0x16);
            a.plugAtMs = *rc::gen::element (0.0, 0.0, 1000.0, 2050.0, 5000.0);
            a.ownPorts = ownPorts;
            a.routeFromThrough = *rc::gen::arbitrary<bool>();
            a.routeToThrough = *rc::gen::arbitrary<bool>();
            a.position = *rc::gen::inRange (0, 4);
            // Soft-thru, from under a millisecond to 20 ms, on one in three.
            a.softThruMs = *rc::gen::element (-1.0, -1.0, 0.5, 1.0, 20.0);
            a.inputLagMs = *rc::gen::element (0.0, 0.0, 0.0, 30.0, -30.0);
            return a;
        });
    }

    rc::Gen<std::vector<Click>> clicks()
    {
        const auto gap = rc::gen::oneOf (rc::gen::element (0.0, 1.0, 1100.0, 2000.0, 2100.0, 8000.0),
                                         rc::gen::map (rc::gen::inRange (0, 12000),
                                                       [] (int ms) { return static_cast<double> (ms); }));
        return rc::gen::exec ([gap] {
            std::vector<Click> c;
            const bool upload = *rc::gen::arbitrary<bool>();
            const int count = *rc::gen::inRange (1, 14);
            for (int i = 0; i < count; ++i)
                c.push_back ({ *gap, upload && i == 0 });
            return c;
        });
    }

    rc::Gen<World> world (bool ownPorts = true)
    {
        return rc::gen::exec ([ownPorts] {
            World w;
            w.through = *rc::gen::element (true, true, true, false);
            w.echoMs = *rc::gen::inRange (0, 21);
            w.cableLoop = *rc::gen::element (false, false, true);
            w.plainDevices = *rc::gen::inRange (0, 5);
            w.amplifiers.push_back (*amplifier (ownPorts));
            // Soft-thru and routes both ways with Midi Through make the
            // amplifier and Midi Through mirror images: nothing MIDI can
            // show tells them apart.
            if (w.amplifiers.back().routeFromThrough && w.amplifiers.back().routeToThrough)
                w.amplifiers.back().softThruMs = -1.0;
            // One amplifier answers on any one input: the second is never
            // routed into Midi Through beside the first.
            if (*rc::gen::element (false, false, true))
            {
                w.amplifiers.push_back (*amplifier (ownPorts));
                w.amplifiers.back().routeToThrough = false;
                // Two amplifiers' ports listed together, each pair at once.
                for (auto& a : w.amplifiers)
                    a.inputLagMs = 0.0;
            }
            w.routesTold = *rc::gen::element (true, true, true, false);
            // Other devices plugged and unplugged at any moment: during the
            // search, a confirmation, an upload or the answer wait.
            const int others = *rc::gen::inRange (0, 3);
            for (int i = 0; i < others; ++i)
            {
                Other o;
                o.plugAtMs = static_cast<double> (*rc::gen::inRange (0, 12000));
                o.unplugAtMs = *rc::gen::element (-1.0, o.plugAtMs + *rc::gen::inRange (0, 6000));
                o.hasOutput = *rc::gen::arbitrary<bool>();
                o.position = *rc::gen::inRange (0, 5);
                w.others.push_back (o);
            }
            const int noise = *rc::gen::inRange (0, 4);
            for (int i = 0; i < noise; ++i)
                w.noise.push_back ({ static_cast<double> (*rc::gen::inRange (0, 20000)), *rc::gen::inRange (0, 10),
                                     *rc::gen::element (1, 1, 500) });
            w.clicks = *clicks();
            return w;
        });
    }

    constexpr double runMs = 120000.0;
}

// "Connected", "Done" and the toggle's answer only for a request the
// amplifier answered, on the pair's input, after the last byte.
RC_GTEST_PROP (LinkWorld, NothingIsClaimedThatTheAmplifierDidNotAnswer, ())
{
    const auto w = *world();
    const auto outcome = run (w, runMs);
    RC_LOG() << describe (w) << outcome.log;
    for (const auto& claim : outcome.claims)
        RC_ASSERT (! claim.answered || claim.amplifierAnswered);
}

// Every answer to a request the program waits on is taken for it.
RC_GTEST_PROP (LinkWorld, EveryAnswerIsTakenForItsRequest, ())
{
    const auto w = *world();
    const auto outcome = run (w, runMs);
    RC_LOG() << describe (w) << outcome.log;
    RC_ASSERT (outcome.missedAnswers == 0);
}

// The amplifier's own ports whenever they are listed, whatever the routes
// and loops; found within a few rounds of its plug.
RC_GTEST_PROP (LinkWorld, ThePairIsTheAmplifiersOwn, ())
{
    const auto w = *world();
    const auto outcome = run (w, runMs);
    RC_LOG() << describe (w) << outcome.log;
    RC_ASSERT (outcome.connected);
    RC_ASSERT (outcome.pairIsAmplifiersOwn);
    // Where the system tells no routes, an amplifier that echoes what it is
    // sent (soft-thru) cannot be told from a port that relays it: the pair
    // is its own all the same, found the careful way.
    const bool echoesUntold = ! w.routesTold
        && std::any_of (w.amplifiers.begin(), w.amplifiers.end(), [] (const Amplifier& a) { return a.softThruMs >= 0.0; });
    RC_ASSERT (! outcome.pairThroughLoop || echoesUntold);
    double firstPlug = runMs;
    for (const auto& a : w.amplifiers)
        firstPlug = std::min (firstPlug, a.plugAtMs);
    RC_ASSERT (outcome.connectedAtMs <= firstPlug + 4.0 * LinkTiming::requestRepeatMs + LinkTiming::answerLimitMs);
}

// With no port of its own, an amplifier reached through Midi Through both
// ways is taken through the loop, and still claims nothing unanswered.
RC_GTEST_PROP (LinkWorld, ThroughALoopOnlyWhenNothingElseAnswers, ())
{
    auto w = *world (false);
    const auto outcome = run (w, runMs);
    RC_LOG() << describe (w) << outcome.log;
    if (outcome.connected)
        RC_ASSERT (outcome.pairThroughLoop);
    for (const auto& claim : outcome.claims)
        RC_ASSERT (! claim.answered || claim.amplifierAnswered);
}

// An amplifier that keeps answering gets every click answered, at any pace.
RC_GTEST_PROP (LinkWorld, EveryClickAnsweredWhileTheAmplifierAnswers, ())
{
    auto w = *world();
    w.amplifiers.resize (1);
    w.amplifiers[0].silentAfter = 0;
    w.amplifiers[0].busy = false;
    const auto outcome = run (w, runMs);
    RC_LOG() << describe (w) << outcome.log;
    RC_ASSERT (outcome.connected);
    RC_ASSERT (outcome.claims.size() == w.clicks.size() + 1);
    for (const auto& claim : outcome.claims)
        RC_ASSERT (claim.answered);
}

// Where the system tells its routes and none leads to the amplifier, its
// first answer is the only one that could have come to its input: found
// within its answer time (at least the loop checks' echo time) of its ports
// being listed, soft-thru or not, whatever else is listed. (An output listed
// well before its input is asked while no one listens: that costs a round.)
RC_GTEST_PROP (LinkWorld, FoundWithinItsAnswerTimeWhereNothingElseCanReachIt, ())
{
    auto w = *world();
    w.routesTold = true;
    for (auto& a : w.amplifiers)
    {
        a.routeFromThrough = false;
        a.inputLagMs = std::min (a.inputLagMs, 0.0);
    }
    const auto outcome = run (w, runMs);
    RC_LOG() << describe (w) << outcome.log;
    RC_ASSERT (outcome.connected);
    RC_ASSERT (outcome.pairIsAmplifiersOwn);
    RC_ASSERT (! outcome.pairThroughLoop);
    double slowest = 0.0;
    for (const auto& a : w.amplifiers)
        slowest = std::max (slowest, a.latencyMs);
    RC_ASSERT (outcome.connectedAtMs
               <= outcome.firstListedAtMs + LinkTiming::roundListenMs + std::max (slowest, double (LinkTiming::loopEchoMs)) + 1.0);
}

// --port text: matching the amplifiers' names, the pair is an amplifier's
// own; matching only their outputs or only their inputs, nothing is paired
// and nothing is claimed, whatever the order of events.
RC_GTEST_PROP (LinkWorld, APortFilterLeavesOnlyWhatItNames, ())
{
    auto w = *world();
    w.filter = *rc::gen::element (World::Filter::amplifiers, World::Filter::amplifierOutputs,
                                  World::Filter::amplifierInputs);
    const auto outcome = run (w, runMs);
    RC_LOG() << describe (w) << outcome.log;
    if (w.filter == World::Filter::amplifiers)
    {
        RC_ASSERT (outcome.connected);
        RC_ASSERT (outcome.pairIsAmplifiersOwn);
    }
    else
        RC_ASSERT (! outcome.connected);
    for (const auto& claim : outcome.claims)
        RC_ASSERT (! claim.answered || claim.amplifierAnswered);
}
