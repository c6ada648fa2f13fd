// SPDX-License-Identifier: GPL-3.0-or-later
//
// Properties of the real link, protocol and update sequence in generated
// studios in real time (tests/support/LinkWorldLive.h): two amplifiers, one
// of them maybe too old, plugged and unplugged at any moment; other devices
// coming and going; a message thread that is late now and then; clicks at
// any moment. A world takes seconds of real time, so each property runs a
// few worlds side by side in every case, and fewer cases than the model's
// properties (RC_PARAMS' max_success still decides when it is given). A
// counterexample RapidCheck shrinks becomes a row of LinkWorldTest.cpp.

#include "tests/support/LinkWorldLive.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>

namespace
{
    using namespace LinkWorld;

    bool toldFirst = false;   // per property (one at a time)

    // As RC_GTEST_PROP, with `cases` cases unless RC_PARAMS says how many.
    template <typename Testable>
    void checkLive (Testable&& testable, int cases)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        rc::detail::TestMetadata metadata;
        metadata.id = std::string (info->test_suite_name()) + "/" + info->name();
        metadata.description = info->name();
        toldFirst = false;
        auto params = rc::detail::configuration().testParams;
        // Each property its own worlds, the same for one seed.
        params.seed ^= std::hash<std::string>() (metadata.id);
        const char* given = std::getenv ("RC_PARAMS");
        if (given == nullptr || std::string (given).find ("max_success") == std::string::npos)
            params.maxSuccess = cases;
        const auto result = rc::detail::checkTestable (std::forward<Testable> (testable), metadata, params);
        if (! result.template is<rc::detail::SuccessResult>())
        {
            std::ostringstream s;
            rc::detail::printResultMessage (result, s);
            // In real time a world may go otherwise when run again: the
            // seed gives the same worlds, not the same interleaving.
            FAIL() << s.str() << "\nthe worlds again: RC_PARAMS=\"seed=" << rc::detail::configuration().testParams.seed << "\"";
        }
    }

#define LIVE_PROP(Name, cases, ArgList)                                    \
    void livePropImpl_##Name ArgList;                                      \
    TEST (LinkWorldLive, Name) { checkLive (&livePropImpl_##Name, cases); } \
    void livePropImpl_##Name ArgList

    // Worlds run side by side: they share nothing but the machine.
    constexpr int worldsPerCase = 4;

    rc::Gen<double> ms (int from, int to)
    {
        return rc::gen::map (rc::gen::inRange (from, to), [] (int t) { return static_cast<double> (t); });
    }

    // Plugged at the first, unplugged at the next, and so on, in order.
    rc::Gen<std::vector<double>> switches (rc::Gen<double> first, int maxMore, int untilMs)
    {
        return rc::gen::exec ([first, maxMore, untilMs] {
            std::vector<double> at { *first };
            const int more = *rc::gen::inRange (0, maxMore + 1);
            for (int i = 0; i < more; ++i)
                at.push_back (*ms (0, untilMs));
            std::sort (at.begin() + 1, at.end());
            for (auto& t : at)
                t = std::max (t, at.front());
            return at;
        });
    }

    struct Shape
    {
        int maxOthers = 3;
        int maxOtherSwitches = 4;
        int maxAmplifierSwitches = 3;
        int maxClicks = 8;
        bool oldSecond = false;   // the second amplifier's software is 1949
        bool mostlyToggles = false;
    };

    rc::Gen<LiveWorld> liveWorld (Shape shape)
    {
        return rc::gen::exec ([shape] {
            LiveWorld w;
            w.through = *rc::gen::element (true, true, true, false);
            w.framedPreset = *rc::gen::arbitrary<bool>();
            for (int a = 0; a < 2; ++a)
            {
                LiveAmplifier amp;
                amp.model = *rc::gen::element<unsigned char> (0x6C, 0x74);
                // Distinct numbers: a reply says whose it is.
                amp.software = a == 0 ? *rc::gen::element (1950, 2000, 2104)
                             : shape.oldSecond ? 1949 : *rc::gen::element (1949, 1951, 2001);
                // Now and then one slow to answer. (Not near the limit: a
                // dozen toggles queued, each waiting for its answer, would
                // keep a world busy for most of a minute.)
                amp.latencyMs = *rc::gen::element (1.0, 2.0, 5.0, 40.0, 300.0, 1.0, 2.0, 5.0, 40.0, 800.0);
                amp.busy = *rc::gen::element (false, false, true);
                amp.switchesMs = *switches (rc::gen::element (0.0, 0.0, 200.0, 900.0, 1800.0),
                                            shape.maxAmplifierSwitches, 2500);
                w.amplifiers.push_back (amp);
            }
            // One in three: the second is plugged just as the first goes,
            // and takes its client number where that is the lowest free, so
            // its ports have the first's identifiers.
            auto& first = w.amplifiers[0].switchesMs;
            if (first.size() >= 2 && *rc::gen::element (false, false, true))
            {
                const double at = first[1] + *ms (0, 21);
                std::vector<double> second { at };
                for (const auto t : w.amplifiers[1].switchesMs)
                    if (t > at)
                        second.push_back (t);
                w.amplifiers[1].switchesMs = second;
            }
            const int others = *rc::gen::inRange (0, shape.maxOthers + 1);
            for (int o = 0; o < others; ++o)
                w.others.push_back ({ *rc::gen::arbitrary<bool>(),
                                      *switches (ms (0, 2500), shape.maxOtherSwitches, 3000) });
            // Clicks land on whatever is shown then: the buttons count them
            // only where offered.
            const int clicks = *rc::gen::inRange (2, shape.maxClicks + 1);
            for (int c = 0; c < clicks; ++c)
                w.happenings.push_back ({ *ms (200, 3500), shape.mostlyToggles && c > 0
                                                               ? *rc::gen::element (Happening::upload, Happening::toggle,
                                                                                    Happening::toggle, Happening::toggle)
                                                               : *rc::gen::element (Happening::upload, Happening::upload,
                                                                                    Happening::toggle) });
            const int busy = *rc::gen::inRange (0, 4);
            for (int b = 0; b < busy; ++b)
                w.happenings.push_back ({ *ms (0, 3500), Happening::busy, *ms (0, 601) });
            return w;
        });
    }

    using Check = std::function<std::string (const LiveWorld&, const LiveOutcome&)>;

    // Runs the case's worlds side by side and holds each to `check`.
    void holds (const std::vector<LiveWorld>& worlds, const Check& check)
    {
        std::vector<std::future<LiveOutcome>> runs;
        for (const auto& w : worlds)
            runs.push_back (std::async (std::launch::async, [&w] { return runLive (w); }));
        for (size_t i = 0; i < worlds.size(); ++i)
        {
            const auto outcome = runs[i].get();
            if (const auto broken = check (worlds[i], outcome); ! broken.empty())
            {
                // Shrinking runs the worlds again in real time and may
                // outlast the test's timeout: the first counterexample is
                // told at once.
                if (! toldFirst)
                {
                    toldFirst = true;
                    std::fprintf (stderr, "first counterexample: %s\n%s%s\n", broken.c_str(), describe (worlds[i]).c_str(),
                                  outcome.log.c_str());
                }
                RC_LOG() << describe (worlds[i]) << outcome.log;
                RC_FAIL (broken);
            }
        }
    }

    // Full-sized from the first case: there are few, and a world's times
    // and counts would otherwise crowd at their lowest in the early ones.
    rc::Gen<std::vector<LiveWorld>> studios (Shape shape)
    {
        return rc::gen::resize (100, rc::gen::container<std::vector<LiveWorld>> (worldsPerCase, liveWorld (shape)));
    }
}

// Other devices plugged and unplugged, during the search, the settling, an
// upload or a toggle: the connection lasts while its own two ports do.
LIVE_PROP (OtherPortsNeverEndAConnection, 5, ())
{
    Shape shape;
    shape.maxOthers = 4;
    shape.maxOtherSwitches = 8;
    shape.maxAmplifierSwitches = 2;
    holds (*studios (shape), connectionEndedByOthers);
}

// "Done" and a toggle's answer come from the amplifier that got the preset
// or the toggle, asked after its last byte.
LIVE_PROP (ClaimsComeFromTheAmplifierThatGotThem, 5, ())
{
    Shape shape;
    shape.maxClicks = 16;
    shape.mostlyToggles = true;
    holds (*studios (shape), claimNotFromItsAmplifier);
}

// No preset reaches an amplifier whose software number was not read and
// accepted on the connection the upload went on: 1949 never gets one.
LIVE_PROP (NoPresetWithoutItsCheck, 5, ())
{
    Shape shape;
    shape.oldSecond = true;
    holds (*studios (shape), presetWithoutItsCheck);
}

// Whatever the order of events, the sequence comes to rest once the world
// stands still, and the protocol and the link shut down, every port closed.
LIVE_PROP (EveryRunEndsAtRest, 5, ())
{
    holds (*studios (Shape {}), notShutDown);
}
