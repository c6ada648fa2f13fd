// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/LazyProgressBar.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace
{
    // Records what the bar hands to the look-and-feel, and draws it as usual.
    class RecordingLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        struct Call { double value; juce::String text; int width; int height; };

        void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                              double progress, const juce::String& text) override
        {
            calls.push_back ({ progress, text, width, height });
            juce::LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, text);
        }

        std::vector<Call> calls;
    };

    // Counts the repaints of the component it is attached to.
    class RepaintCounter : public juce::CachedComponentImage
    {
    public:
        explicit RepaintCounter (int& counter) : count (counter) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                             { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override    { ++count; return true; }
        void releaseResources() override {}

    private:
        int& count;
    };

    constexpr int barWidth = 260;
    constexpr int barHeight = 20;
}

class LazyProgressBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bar = std::make_unique<LazyProgressBar> (target);
        bar->setLookAndFeel (&lookAndFeel);
        bar->setSize (barWidth, barHeight);
        bar->setMillisecondCounter ([this] { return now; });
    }

    void TearDown() override
    {
        bar.reset();
    }

    // Rebuilds the bar bound to a target with a given starting value.
    void rebuild (double initialTarget)
    {
        target = initialTarget;
        TearDown();
        SetUp();
    }

    // Repaints are only passed on by a visible component.
    void countRepaints()
    {
        bar->setVisible (true);
        bar->setCachedComponentImage (new RepaintCounter (repaints));
        repaints = 0;
    }

    void tickAt (juce::uint32 time)
    {
        now = time;
        bar->timerCallback();
    }

    RecordingLookAndFeel::Call draw()
    {
        juce::Image image (juce::Image::ARGB, barWidth, barHeight, true);
        juce::Graphics g (image);
        const auto before = lookAndFeel.calls.size();
        bar->paintEntireComponent (g, false);
        EXPECT_EQ (before + 1, lookAndFeel.calls.size());
        return lookAndFeel.calls.back();
    }

    double target = 0.0;
    juce::uint32 now = 0;
    int repaints = 0;
    RecordingLookAndFeel lookAndFeel;
    std::unique_ptr<LazyProgressBar> bar;
};

TEST_F (LazyProgressBarTest, CreepsTowardARaisedTargetAt0point003PerMillisecond)
{
    tickAt (1000);   // resting at 0.0
    target = 0.5;

    const double expected[] = { 0.09, 0.18, 0.27, 0.36, 0.45 };
    const char* texts[] = { "9%", "18%", "27%", "36%", "45%" };
    juce::uint32 time = 1000;

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        tickAt (time += 30);
        const auto call = draw();
        EXPECT_NEAR (expected[i], call.value, 1e-9) << "tick " << i;
        EXPECT_EQ (juce::String (texts[i]), call.text) << "tick " << i;
    }

    tickAt (time += 30);
    EXPECT_EQ (0.5, draw().value);
    EXPECT_EQ (juce::String ("50%"), draw().text);
    EXPECT_EQ (barWidth, draw().width);
    EXPECT_EQ (barHeight, draw().height);
}

TEST_F (LazyProgressBarTest, TakesAFallInOneTick)
{
    target = 0.5;
    tickAt (100000);
    ASSERT_EQ (0.5, draw().value);

    target = 0.2;
    tickAt (100030);
    EXPECT_EQ (0.2, draw().value);
    EXPECT_EQ (juce::String ("20%"), draw().text);
}

TEST_F (LazyProgressBarTest, FirstTickCountsTheWholeCounterValueAsElapsed)
{
    target = 0.5;
    tickAt (100);
    EXPECT_NEAR (0.3, draw().value, 1e-9);
}

TEST_F (LazyProgressBarTest, ElapsedTimeWrapsWithTheCounter)
{
    tickAt (0xfffffff0u);
    target = 0.5;
    tickAt (0x0000000eu);   // 30 ms later, past the wrap
    EXPECT_NEAR (0.09, draw().value, 1e-9);
}

TEST_F (LazyProgressBarTest, ReachingExactlyOneShowsDoneOnAnEmptyBar)
{
    target = 1.0;
    juce::uint32 time = 0;
    tickAt (time);

    for (int i = 0; i < 11; ++i)
        tickAt (time += 30);

    const auto almost = draw();
    EXPECT_NEAR (0.99, almost.value, 1e-9);
    EXPECT_EQ (juce::String ("99%"), almost.text);

    countRepaints();
    tickAt (time += 30);
    EXPECT_EQ (1, repaints);

    const auto done = draw();
    EXPECT_EQ (0.0, done.value);
    EXPECT_EQ (juce::String ("Done"), done.text);

    // At 1.0 every tick repaints, and "Done" stays.
    tickAt (time += 30);
    tickAt (time += 30);
    EXPECT_EQ (3, repaints);
    EXPECT_EQ (juce::String ("Done"), draw().text);
    EXPECT_EQ (0.0, draw().value);

    // Back to percentage mode only on request; 1.0 still goes over as 0.0.
    bar->setPercentageDisplay (true);
    EXPECT_EQ (juce::String ("100%"), draw().text);
    EXPECT_EQ (0.0, draw().value);
}

TEST_F (LazyProgressBarTest, TargetAboveOneIsCreptPastOneWithoutDone)
{
    target = 1.1;
    juce::uint32 time = 0;
    tickAt (time);

    for (int i = 0; i < 12; ++i)
        tickAt (time += 30);

    const auto past = draw();
    EXPECT_NEAR (1.08, past.value, 1e-9);
    EXPECT_EQ (juce::String (""), past.text);

    countRepaints();
    tickAt (time += 30);
    tickAt (time += 30);
    EXPECT_EQ (2, repaints);
    EXPECT_EQ (1.1, draw().value);
    EXPECT_EQ (juce::String (""), draw().text);
}

TEST_F (LazyProgressBarTest, NegativeTargetIsTakenAtOnceAndRepaintsEveryTick)
{
    rebuild (0.3);
    countRepaints();
    target = -0.2;

    tickAt (1000);
    EXPECT_EQ (-0.2, draw().value);
    EXPECT_EQ (juce::String (""), draw().text);

    tickAt (1030);
    tickAt (1060);
    EXPECT_EQ (3, repaints);
}

TEST_F (LazyProgressBarTest, RestingTargetGivesNoRepaintButTimeMovesOn)
{
    rebuild (0.3);
    countRepaints();

    tickAt (1000);
    tickAt (1030);
    EXPECT_EQ (0, repaints);

    // Elapsed time is counted from the last tick, not from construction.
    target = 0.6;
    tickAt (1060);
    EXPECT_EQ (1, repaints);
    EXPECT_NEAR (0.39, draw().value, 1e-9);
}

TEST_F (LazyProgressBarTest, TextShowsAtTheNextTickWithoutARepaintOfItsOwn)
{
    rebuild (0.3);
    countRepaints();

    bar->setTextToDisplay ("Uploading");
    EXPECT_EQ (0, repaints);

    tickAt (1000);
    EXPECT_EQ (1, repaints);
    EXPECT_EQ (juce::String ("Uploading"), draw().text);
    EXPECT_NEAR (0.3, draw().value, 1e-12);

    tickAt (1030);
    EXPECT_EQ (1, repaints);

    // The message the last tick already saw: no repaint at all.
    bar->setPercentageDisplay (true);
    repaints = 0;
    bar->setTextToDisplay ("Uploading");
    tickAt (1060);
    EXPECT_EQ (0, repaints);
}

TEST_F (LazyProgressBarTest, PercentageDisplayRepaintsAtOnce)
{
    countRepaints();
    bar->setTextToDisplay ("Done");
    ASSERT_EQ (0, repaints);

    bar->setPercentageDisplay (true);
    EXPECT_EQ (1, repaints);
    EXPECT_EQ (juce::String ("0%"), draw().text);

    bar->setPercentageDisplay (false);
    EXPECT_EQ (2, repaints);
    EXPECT_EQ (juce::String ("Done"), draw().text);
}

TEST_F (LazyProgressBarTest, StartsFromTheClampedBoundValue)
{
    rebuild (1.5);
    EXPECT_EQ (0.0, draw().value);   // 1.0, drawn empty
    EXPECT_EQ (juce::String ("100%"), draw().text);

    rebuild (-0.5);
    EXPECT_EQ (0.0, draw().value);
    EXPECT_EQ (juce::String ("0%"), draw().text);
}

TEST_F (LazyProgressBarTest, TicksEvery30MsOnlyWhileVisible)
{
    EXPECT_EQ (0, bar->getTickInterval());

    bar->setVisible (true);
    EXPECT_EQ (30, bar->getTickInterval());

    bar->setVisible (false);
    EXPECT_EQ (0, bar->getTickInterval());
}

TEST_F (LazyProgressBarTest, RunningTimerStepsTheBar)
{
    int counterReads = 0;
    bar->setMillisecondCounter ([&counterReads] { ++counterReads; return juce::uint32 (100000); });
    target = 0.5;
    bar->setVisible (true);

    // Bounded wait for the first tick; nothing is asserted about its timing.
    for (int i = 0; i < 500 && counterReads == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_GT (counterReads, 0);
    EXPECT_EQ (0.5, draw().value);
}

struct PercentageCase
{
    double value;
    const char* text;
    double drawnValue;

    friend std::ostream& operator<< (std::ostream& os, const PercentageCase& c)   { return os << "target " << c.value; }
};

class LazyProgressBarPercentage : public LazyProgressBarTest,
                                  public ::testing::WithParamInterface<PercentageCase> {};

TEST_P (LazyProgressBarPercentage, ShowsTheRoundedPercentage)
{
    const auto& c = GetParam();
    target = c.value;
    tickAt (1000000);   // long enough to reach any target in one tick
    bar->setPercentageDisplay (true);

    const auto call = draw();
    EXPECT_EQ (juce::String (c.text), call.text);

    if (std::isnan (c.drawnValue))
    {
        EXPECT_TRUE (std::isnan (call.value));
    }
    else
    {
        EXPECT_EQ (c.drawnValue, call.value);
    }
}

INSTANTIATE_TEST_SUITE_P (LazyProgressBarTable, LazyProgressBarPercentage, ::testing::Values (
    PercentageCase { 0.5,   "50%",  0.5 },
    PercentageCase { 0.125, "12%",  0.125 },
    PercentageCase { 0.375, "38%",  0.375 },
    PercentageCase { 0.625, "62%",  0.625 },
    PercentageCase { 0.0,   "0%",   0.0 },
    PercentageCase { 0.994, "99%",  0.994 },
    PercentageCase { 1.0,   "100%", 0.0 },
    PercentageCase { std::numeric_limits<double>::quiet_NaN(), "", std::numeric_limits<double>::quiet_NaN() },
    PercentageCase { -0.1,  "",     -0.1 },
    PercentageCase { 1.1,   "",     1.1 }));
