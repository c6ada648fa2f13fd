// SPDX-License-Identifier: GPL-3.0-or-later
//
// Properties of the link's search and ledger over generated studios
// (tests/support/LinkWorld.h): amplifiers of any latency up to the answer
// limit, busy or not, silent after the preset or a toggle; Midi Through and
// cable loops; routes both ways; other programs' messages and floods; and a
// user who clicks at any pace. A counterexample RapidCheck shrinks becomes a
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
            // One amplifier answers on any one input: the second is never
            // routed into Midi Through beside the first.
            if (*rc::gen::element (false, false, true))
            {
                w.amplifiers.push_back (*amplifier (ownPorts));
                w.amplifiers.back().routeToThrough = false;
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
    RC_ASSERT (! outcome.pairThroughLoop);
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
