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
    wakeUp();
}

void LazyProgressBar::wakeUp()
{
    if (! isVisible() || ticker.isTimerRunning())
        return;
    lastTickTime = millisecondCounter();
    ticker.startTimer (tickIntervalMs);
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

    // A NaN target never equals smoothedValue, so it always goes on. At rest
    // the bar sleeps until woken.
    if (target == smoothedValue && target >= 0.0 && target < 1.0 && lastMessage == messageText)
    {
        ticker.stopTimer();
        return;
    }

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

juce::String LazyProgressBar::getShownText() const
{
    if (! showPercentage)
        return messageText;
    if (smoothedValue >= 0.0 && smoothedValue <= 1.0)
        return juce::String (static_cast<int> (std::nearbyint (smoothedValue * 100.0))) + "%";   // halves to even
    return {};
}

double LazyProgressBar::getShownValue() const noexcept
{
    if (! showPercentage)
        return 1.0;
    return smoothedValue >= 0.0 && smoothedValue <= 1.0 ? smoothedValue : 0.0;
}

void LazyProgressBar::paint (juce::Graphics& g)
{
    const auto text = getShownText();

    // 1.0 would be drawn as an animated busy bar; a finished bar is drawn empty.
    const double drawnValue = smoothedValue == 1.0 ? 0.0 : smoothedValue;

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), drawnValue, text);
}

std::unique_ptr<juce::AccessibilityHandler> LazyProgressBar::createAccessibilityHandler()
{
    // The value drawn and the text shown, not the value followed: that one
    // goes back to 0 when the bar says "Done".
    class Value final : public juce::AccessibilityValueInterface
    {
    public:
        explicit Value (const LazyProgressBar& b) : bar (b) {}

        bool isReadOnly() const override                       { return true; }
        double getCurrentValue() const override                { return bar.getShownValue(); }
        juce::String getCurrentValueAsString() const override  { return bar.getShownText(); }
        void setValue (double) override                        {}
        void setValueAsString (const juce::String&) override   {}
        AccessibleValueRange getRange() const override         { return { { 0.0, 1.0 }, 0.01 }; }

    private:
        const LazyProgressBar& bar;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                         juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<Value> (*this) });
}
