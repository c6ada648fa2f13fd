// Voxmark Updater - a progress bar whose drawn value creeps up to the value it follows.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Follows a double that its owner changes: every 30 ms while visible it reads
// the value, lets the drawn value rise toward it at 0.003 per millisecond (a
// fall is taken at once) and repaints when anything changed. When the drawn
// value reaches exactly 1.0 the text becomes "Done"; a finished bar is drawn
// empty, never as the look-and-feel's busy stripes.
//
// A tick that finds nothing to do stops the timer: the bar at rest sleeps
// until its owner calls wakeUp() after changing the value, or a new text is
// set, or it is shown again.
//
// juce::ProgressBar keeps its own state and timer private, so this bar holds
// its state itself and runs its own timer; the base's timer is never started.
class LazyProgressBar : public juce::ProgressBar
{
public:
    using MillisecondCounter = std::function<juce::uint32()>;

    static constexpr int tickIntervalMs = 30;
    static constexpr double creepPerMillisecond = 0.003;

    // `value` must outlive the bar; it is read on every tick, never written.
    explicit LazyProgressBar (double& value);
    ~LazyProgressBar() override;

    // Shows `text` instead of the percentage from the next tick on.
    void setTextToDisplay (const juce::String& text);
    // The value followed has changed: a sleeping visible bar ticks again, its
    // first tick 30 ms from now counting the time from now.
    void wakeUp();
    // Switches between the percentage and the message text; repaints at once.
    void setPercentageDisplay (bool shouldDisplayPercentage);

    // One bar tick. Public so that tests can step the bar without a timer.
    void timerCallback() override;

    // The clock read on every tick; juce::Time::getMillisecondCounter unless replaced.
    void setMillisecondCounter (MillisecondCounter counter);

    // The running tick interval in milliseconds, or 0 while no tick is scheduled.
    int getTickInterval() const noexcept;

    // What the bar shows, for screen readers: its text, or the percentage.
    juce::String getShownText() const;
    // The drawn value; 1 once the bar shows its text after finishing.
    double getShownValue() const noexcept;

protected:
    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void visibilityChanged() override;

private:
    // Calls the bar's tick; a member, because the base's Timer is private.
    class Ticker final : public juce::Timer
    {
    public:
        explicit Ticker (LazyProgressBar& ownerToTick) : owner (ownerToTick) {}
        void timerCallback() override   { owner.timerCallback(); }

    private:
        LazyProgressBar& owner;
        JUCE_DECLARE_NON_COPYABLE (Ticker)
    };

    double& boundValue;
    double smoothedValue;
    bool showPercentage = true;
    juce::String messageText;
    juce::String lastMessage;   // messageText at the latest update
    juce::uint32 lastTickTime = 0;

    MillisecondCounter millisecondCounter;
    Ticker ticker { *this };

    JUCE_DECLARE_NON_COPYABLE (LazyProgressBar)
};
