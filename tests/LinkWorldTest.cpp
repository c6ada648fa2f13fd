// SPDX-License-Identifier: GPL-3.0-or-later
//
// Studios of the model (tests/support/LinkWorld.h) where the link once went
// wrong, as a table: the faults users met, and the counterexamples the
// properties (LinkWorldProperties.cpp) found and shrank. Below, the same for
// live studios (tests/support/LinkWorldLive.h, LinkWorldLiveProperties.cpp).

#include "app/UpdateSequence.h"
#include "tests/support/LinkWorld.h"
#include "tests/support/LinkWorldLive.h"

#include <gtest/gtest.h>

namespace
{
    using namespace LinkWorld;

    struct StudioCase
    {
        const char* name;
        World world;
        bool ownPair;             // the pair is the amplifier's own
        std::vector<bool> claims; // pair, then each click: answered or not
    };

    void PrintTo (const StudioCase& c, std::ostream* os) { *os << c.name; }

    class Studio : public ::testing::TestWithParam<StudioCase> {};

    std::vector<Click> toggles (int count, double gapMs, bool uploadFirst)
    {
        std::vector<Click> c;
        for (int i = 0; i < count; ++i)
            c.push_back ({ gapMs, uploadFirst && i == 0 });
        return c;
    }

    Amplifier amp (double latencyMs, bool busy = false, unsigned char silentAfter = 0)
    {
        Amplifier a;
        a.latencyMs = latencyMs;
        a.busy = busy;
        a.silentAfter = silentAfter;
        return a;
    }

    Amplifier routed (Amplifier a, bool fromThrough, bool toThrough)
    {
        a.routeFromThrough = fromThrough;
        a.routeToThrough = toThrough;
        return a;
    }

    // MIDI soft-thru after `echoMs`; its input listed `inputLagMs` after its
    // output (negative: before).
    Amplifier echoing (Amplifier a, double echoMs, double inputLagMs = 0.0)
    {
        a.softThruMs = echoMs;
        a.inputLagMs = inputLagMs;
        return a;
    }

    World told (World w, bool routesTold, std::vector<Other> others = {})
    {
        w.routesTold = routesTold;
        w.others = std::move (others);
        return w;
    }

    Amplifier plugged (Amplifier a, unsigned char model, double atMs, bool ownPorts = true)
    {
        a.model = model;
        a.plugAtMs = atMs;
        a.ownPorts = ownPorts;
        return a;
    }
}

TEST_P (Studio, ClaimsOnlyWhatTheAmplifierAnswered)
{
    const auto& c = GetParam();
    const auto outcome = run (c.world, 120000.0);
    SCOPED_TRACE (describe (c.world) + outcome.log);

    EXPECT_EQ (c.ownPair, outcome.pairIsAmplifiersOwn);
    std::vector<bool> claims;
    for (const auto& claim : outcome.claims)
    {
        claims.push_back (claim.answered);
        EXPECT_TRUE (! claim.answered || claim.amplifierAnswered);
    }
    EXPECT_EQ (c.claims, claims);
    EXPECT_EQ (0, outcome.missedAnswers);
}

INSTANTIATE_TEST_SUITE_P (Faults, Studio, ::testing::Values (
    // A / B about once a second after "Done": every toggle answered.
    StudioCase { "TogglesEvery1100ms", { true, 1.0, false, 0, { amp (2.0) }, {}, toggles (13, 1100.0, true) },
                 true, std::vector<bool> (14, true) },
    StudioCase { "TogglesEvery500ms", { true, 1.0, false, 2, { amp (5.0) }, {}, toggles (20, 500.0, false) },
                 true, std::vector<bool> (21, true) },
    // Routes both ways between Midi Through and the amplifier: the reply
    // comes through Midi Through too, but the pair is the amplifier's own.
    StudioCase { "RoutesBothWaysWithMidiThrough",
                 { true, 1.0, false, 1, { routed (amp (2.0), true, true) }, {}, toggles (3, 0.0, true) },
                 true, { true, true, true, true } },
    // A route from Midi Through to a busy amplifier that goes silent once
    // the preset arrives: the upload is not confirmed.
    StudioCase { "RouteToABusyAmplifierSilentAfterThePreset",
                 { true, 1.0, false, 0, { routed (amp (800.0, true, 0x02), true, false) }, {}, toggles (1, 0.0, true) },
                 true, { true, false } },
    StudioCase { "RouteToABusyAmplifierSilentAfterAToggle",
                 { true, 1.0, false, 0, { routed (amp (800.0, true, 0x16), true, false) }, {}, toggles (2, 0.0, true) },
                 true, { true, true, false } },
    // Found by the properties, shrunk. An answer at the very limit: the
    // search gave up on the fresh request in the instant its answer came.
    StudioCase { "AnswerAtTheLimitRoutedToThrough",
                 { true, 0.0, false, 0, { routed (amp (2000.0), false, true) }, {}, toggles (1, 1.0, false) },
                 true, { true, true } },
    // A request through Midi Through reaches the amplifier an echo later:
    // its answer came after the limit counted from our send, and passed for
    // the fresh request's.
    StudioCase { "RoutedBothWaysAnsweredAtTheLimit",
                 { true, 1.0, false, 0, { routed (amp (2000.0), true, true) }, {}, toggles (1, 2000.0, false) },
                 true, { true, true } },
    StudioCase { "TwoAmplifiersOneBehindThrough",
                 { true, 1.0, false, 0,
                   { routed (plugged (amp (2000.0), 0x6C, 0.0), true, false), plugged (amp (2000.0), 0x74, 1000.0) },
                   {}, toggles (1, 0.0, false) },
                 true, { true, true } },
    // Reached only through Midi Through: the fresh request on it passes two
    // loops, and its answer came after the plain limit; the next output's
    // request took it.
    StudioCase { "OnlyThroughALoop",
                 { true, 1.0, false, 1, { routed (plugged (amp (2000.0), 0x6C, 0.0, false), true, true) },
                   {}, toggles (1, 0.0, false) },
                 false, { true, true } },
    // A soft-thru amplifier, monitored through Midi Through: its own pair
    // at once, routes told or not (the users' report).
    StudioCase { "SoftThruMonitoredThroughMidiThrough",
                 { true, 1.0, false, 0, { echoing (routed (amp (2.0), false, true), 1.0) }, {}, toggles (3, 1100.0, true) },
                 true, std::vector<bool> (4, true) },
    StudioCase { "SoftThruMonitoredRoutesNotTold",
                 told ({ true, 1.0, false, 0, { echoing (routed (amp (2.0), false, true), 1.0) }, {}, toggles (2, 0.0, false) },
                       false),
                 true, { true, true, true } },
    // Found by the properties, shrunk: its ports listed one after the
    // other, with routes between it and Midi Through.
    StudioCase { "InputListedLateRoutesBothWaysBusy",
                 { true, 0.0, true, 0, { echoing (routed (amp (1051.0, true), false, true), -1.0, 30.0) }, {},
                   toggles (1, 0.0, false) },
                 true, { true, true } },
    StudioCase { "InputListedFirstRoutesBothWays",
                 { true, 0.0, false, 0, { echoing (routed (amp (51.0), true, true), -1.0, -30.0) }, {},
                   toggles (1, 0.0, false) },
                 true, { true, true } },
    StudioCase { "RoutedAnswerAtTheLimitInputListedLate",
                 { true, 1.0, false, 0, { echoing (routed (amp (2000.0), true, false), 1.0, 30.0) }, {},
                   toggles (1, 1100.0, false) },
                 true, { true, true } },
    // Another device plugged just before the amplifier's answer: its first
    // request, sent in the answer's millisecond, took no part in it.
    StudioCase { "AnotherDevicePluggedJustBeforeTheAnswer",
                 told ({ true, 0.0, true, 0, { echoing (amp (800.0), -1.0, -30.0) }, {}, toggles (1, 0.0, false) }, true,
                       { Other { 0.0, -1.0, false, 0 }, Other { 801.0, -1.0, true, 0 } }),
                 true, { true, true } }),
    [] (const auto& info) { return std::string (info.param.name); });

namespace
{
    struct LiveCase
    {
        const char* name;
        LiveWorld world;
        UpdateSequence::State finalState;
    };

    void PrintTo (const LiveCase& c, std::ostream* os) { *os << c.name; }

    class LiveStudio : public ::testing::TestWithParam<LiveCase> {};

    LiveAmplifier liveAmp (int software, double latencyMs, std::vector<double> switchesMs, unsigned char model = 0x74)
    {
        return { model, software, latencyMs, std::move (switchesMs), false };
    }

    Happening click (double atMs, bool upload) { return { atMs, upload ? Happening::upload : Happening::toggle }; }
}

TEST_P (LiveStudio, KeepsEveryRule)
{
    const auto& c = GetParam();
    const auto outcome = runLive (c.world);
    SCOPED_TRACE (describe (c.world) + outcome.log);

    EXPECT_EQ ("", connectionEndedByOthers (c.world, outcome));
    EXPECT_EQ ("", claimNotFromItsAmplifier (c.world, outcome));
    EXPECT_EQ ("", presetWithoutItsCheck (c.world, outcome));
    EXPECT_EQ ("", notShutDown (c.world, outcome));
    EXPECT_EQ (static_cast<int> (c.finalState), outcome.finalState);
}

INSTANTIATE_TEST_SUITE_P (Faults, LiveStudio, ::testing::Values (
    // Found by EveryRunEndsAtRest while the model's user could click a
    // button not offered: a second Upload clicked while the first runs was
    // taken, and left pending at "Done" for good. The window takes a click
    // only on a button it offers; the sequence ends at "Done", at rest.
    LiveCase { "UploadClickedWhileUploading",
               { false, false,
                 { liveAmp (2000, 300.0, { 900.0, 900.0 }), liveAmp (2001, 5.0, { 0.0 }) },
                 { { false, { 615.0 } } },
                 { click (660.0, true), click (542.0, true), { 984.0, Happening::busy, 108.0 } } },
               UpdateSequence::uploadDone },
    // The checked amplifier unplugged, and one too old plugged at once in
    // its place, with its client number and so its ports' identifiers;
    // Upload clicked before the link has seen the change. The preset goes
    // to the old pair's dead port, never to the new amplifier: too old.
    LiveCase { "OldAmplifierInTheCheckedOnesPlace",
               { true, false,
                 { liveAmp (2000, 2.0, { 0.0, 400.0 }), liveAmp (1949, 2.0, { 402.0 }) },
                 {},
                 { click (404.0, true), click (410.0, true) } },
               UpdateSequence::softwareTooOld },
    // Found by NoPresetWithoutItsCheck under ThreadSanitizer (as found, not
    // shrunk): the protocol's thread sent the first upload frame before
    // the call that started it had returned, and the model journalled the
    // start after the call. The start is journalled before it now; a framed
    // upload, then the checked amplifier goes and the too old one remains.
    LiveCase { "FirstFrameBeforeTheStartReturns",
               { true, true,
                 { liveAmp (2000, 1.0, { 0.0, 2349.0 }, 0x6C), liveAmp (1949, 1.0, { 200.0, 200.0, 1246.0 }, 0x6C) },
                 { { false, { 714.0, 762.0, 1014.0, 2447.0, 2733.0 } }, { true, { 2353.0 } } },
                 { click (333.0, true), click (3452.0, true), click (290.0, true), click (2535.0, false),
                   click (233.0, false), click (1130.0, true), click (3361.0, true), click (2115.0, true),
                   { 3039.0, Happening::busy, 74.0 }, { 2737.0, Happening::busy, 233.0 },
                   { 384.0, Happening::busy, 540.0 } } },
               UpdateSequence::softwareTooOld }),
    [] (const auto& info) { return std::string (info.param.name); });
