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

// A target held for a number of 30 ms ticks, and what is drawn after the last of them.
struct CreepStep
{
    double target;
    int ticks;
    double drawn;
    const char* text;
    int repaints;   // during these ticks
};

struct CreepCase
{
    const char* name;
    double start;             // the bound value when the bar is made
    juce::uint32 firstTick;   // the counter at the first tick; it starts at 0
    std::vector<CreepStep> steps;

    friend std::ostream& operator<< (std::ostream& os, const CreepCase& c)   { return os << c.name; }
};

class LazyProgressBarCreep : public LazyProgressBarTest,
                             public ::testing::WithParamInterface<CreepCase> {};

TEST_P (LazyProgressBarCreep, DrawsTheCreptValue)
{
    const auto& c = GetParam();
    rebuild (c.start);
    countRepaints();
    juce::uint32 time = c.firstTick;

    for (size_t i = 0; i < c.steps.size(); ++i)
    {
        const auto& step = c.steps[i];
        SCOPED_TRACE (::testing::Message() << "step " << i);
        target = step.target;
        repaints = 0;

        for (int t = 0; t < step.ticks; ++t, time += 30)
            tickAt (time);

        const auto call = draw();
        EXPECT_NEAR (step.drawn, call.value, 1e-9);
        EXPECT_EQ (juce::String (step.text), call.text);
        EXPECT_EQ (step.repaints, repaints);
        EXPECT_EQ (barWidth, call.width);
        EXPECT_EQ (barHeight, call.height);
    }
}

INSTANTIATE_TEST_SUITE_P (LazyProgressBarTable, LazyProgressBarCreep, ::testing::Values (
    // At rest, then 0.003 per ms up to the target: 0.09 a tick; then at rest again.
    CreepCase { "Rise", 0.0, 1000, {
        { 0.0, 1, 0.0,  "0%",  0 },
        { 0.5, 1, 0.09, "9%",  1 },
        { 0.5, 1, 0.18, "18%", 1 },
        { 0.5, 1, 0.27, "27%", 1 },
        { 0.5, 1, 0.36, "36%", 1 },
        { 0.5, 1, 0.45, "45%", 1 },
        { 0.5, 1, 0.5,  "50%", 1 },
        { 0.5, 3, 0.5,  "50%", 0 } } },
    // A fall is taken in one tick.
    CreepCase { "Fall", 0.0, 100000, {
        { 0.5, 1, 0.5, "50%", 1 },
        { 0.2, 1, 0.2, "20%", 1 } } },
    // The first tick counts the whole counter value as elapsed: 100 ms.
    CreepCase { "FirstTick", 0.0, 100, {
        { 0.5, 1, 0.3, "30%", 1 } } },
    // Elapsed time wraps with the counter: 0xfffffff0 to 0x0000000e is 30 ms.
    CreepCase { "CounterWraps", 0.0, 0xfffffff0u, {
        { 0.0, 1, 0.0,  "0%", 0 },
        { 0.5, 1, 0.09, "9%", 1 } } },
    // Time counts from the last tick, not from the bar's making: 0.3 + 0.09.
    CreepCase { "FromTheLastTick", 0.3, 1000, {
        { 0.3, 2, 0.3,  "30%", 0 },
        { 0.6, 1, 0.39, "39%", 1 } } },
    // Exactly 1.0 shows "Done" on an empty bar, and repaints on every tick.
    CreepCase { "ReachesOne", 0.0, 0, {
        { 1.0, 12, 0.99, "99%",  12 },
        { 1.0, 1,  0.0,  "Done", 1 },
        { 1.0, 2,  0.0,  "Done", 2 } } },
    // Above 1.0: crept past 1.0 without "Done", no text, repaints on every tick.
    CreepCase { "AboveOne", 0.0, 0, {
        { 1.1, 13, 1.08, "", 13 },
        { 1.1, 2,  1.1,  "", 2 } } },
    // A negative target is taken at once, without text, and repaints on every tick.
    CreepCase { "Negative", 0.3, 1000, {
        { -0.2, 1, -0.2, "", 1 },
        { -0.2, 2, -0.2, "", 2 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LazyProgressBarTest, DoneBarBackInPercentageModeShows100PercentOnAnEmptyBar)
{
    rebuild (1.0);
    tickAt (1000);
    ASSERT_EQ (juce::String ("Done"), draw().text);

    // Back to percentage mode only on request; 1.0 still goes over as 0.0.
    bar->setPercentageDisplay (true);
    EXPECT_EQ (juce::String ("100%"), draw().text);
    EXPECT_EQ (0.0, draw().value);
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

// At rest the bar's timer stops; a new value wakes it, and its first tick
// counts only the time since the wake, as a bar that never slept would.
TEST_F (LazyProgressBarTest, SleepsAtRestAndWakesForANewValue)
{
    countRepaints();
    now = 1000;
    ASSERT_EQ (30, bar->getTickInterval());

    tickAt (1030);   // nothing to do
    EXPECT_EQ (0, bar->getTickInterval());
    EXPECT_EQ (0, repaints);

    now = 50000;     // long asleep
    target = 0.5;
    bar->wakeUp();
    EXPECT_EQ (30, bar->getTickInterval());
    tickAt (50030);
    EXPECT_NEAR (0.09, draw().value, 1e-9);
    EXPECT_EQ (1, repaints);
    EXPECT_EQ (30, bar->getTickInterval());

    // Still rising: a wake changes nothing about the running ticks.
    bar->wakeUp();
    tickAt (50060);
    EXPECT_NEAR (0.18, draw().value, 1e-9);

    // A new text is noticed by the next tick, so it wakes the bar too.
    for (juce::uint32 t = 50090; t < 50400; t += 30)
        tickAt (t);
    tickAt (50400);
    ASSERT_EQ (0, bar->getTickInterval());
    bar->setTextToDisplay ("Uploading");
    EXPECT_EQ (30, bar->getTickInterval());
    tickAt (50430);
    EXPECT_EQ (juce::String ("Uploading"), draw().text);
}

TEST_F (LazyProgressBarTest, AHiddenBarStaysAsleep)
{
    target = 0.5;
    bar->wakeUp();
    bar->setTextToDisplay ("Uploading");
    EXPECT_EQ (0, bar->getTickInterval());
}
