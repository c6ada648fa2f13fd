// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/LazyProgressBar.h"

#include <algorithm>
#include <cmath>

LazyProgressBar::LazyProgressBar (double& value)
    : juce::ProgressBar (value),
      boundValue (value),
      smoothedValue (juce::jlimit (0.0, 1.0, value)),
      millisecondCounter ([] { return juce::Time::getMillisecondCounter(); })
{
}

LazyProgressBar::~LazyProgressBar() = default;

void LazyProgressBar::setTextToDisplay (const juce::String& text)
{
    // No repaint here: the next tick notices the changed message.
    messageText = text;
    showPercentage = false;
}

void LazyProgressBar::setPercentageDisplay (bool shouldDisplayPercentage)
{
    showPercentage = shouldDisplayPercentage;
    repaint();
}

void LazyProgressBar::setMillisecondCounter (MillisecondCounter counter)
{
    millisecondCounter = std::move (counter);
}

int LazyProgressBar::getTickInterval() const noexcept
{
    return ticker.isTimerRunning() ? ticker.getTimerInterval() : 0;
}

void LazyProgressBar::visibilityChanged()
{
    // Deliberately not the base's: that would start its private timer as well.
    if (isVisible())
        ticker.startTimer (tickIntervalMs);
    else
        ticker.stopTimer();
}

void LazyProgressBar::timerCallback()
{
    const double target = boundValue;

    // Wraps with the counter: unsigned difference, read as signed.
    const juce::uint32 now = millisecondCounter();
    const auto elapsedMs = static_cast<juce::int32> (now - lastTickTime);
    lastTickTime = now;

    // A NaN target never equals smoothedValue, so it always goes on.
    if (target == smoothedValue && target >= 0.0 && target < 1.0 && lastMessage == messageText)
        return;

    if (target > smoothedValue)
        smoothedValue = std::min (target, smoothedValue + creepPerMillisecond * elapsedMs);
    else
        smoothedValue = target;

    lastMessage = messageText;

    if (smoothedValue == 1.0)
    {
        messageText = "Done";
        showPercentage = false;
    }

    repaint();

    // Screen readers hear of the change, as from JUCE's own bar.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void LazyProgressBar::paint (juce::Graphics& g)
{
    juce::String text;

    if (! showPercentage)
        text = messageText;
    else if (smoothedValue >= 0.0 && smoothedValue <= 1.0)
        text = juce::String (static_cast<int> (std::nearbyint (smoothedValue * 100.0))) + "%";   // halves to even

    // 1.0 would be drawn as an animated busy bar; a finished bar is drawn empty.
    const double drawnValue = smoothedValue == 1.0 ? 0.0 : smoothedValue;

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), drawnValue, text);
}
