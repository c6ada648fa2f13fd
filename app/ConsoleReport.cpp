// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConsoleReport.h"

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <unistd.h>
#endif

#include <cstdio>

ConsoleReport::ConsoleReport (std::ostream& o, std::ostream& e, bool isTerminal)
    : out (o), err (e), terminal (isTerminal)
{
}

bool ConsoleReport::stdoutIsTerminal()
{
   #if JUCE_WINDOWS
    return _isatty (_fileno (stdout)) != 0;
   #else
    return isatty (STDOUT_FILENO) != 0;
   #endif
}

void ConsoleReport::step (const juce::String& text)
{
    endBar();
    out << text << std::endl;
}

void ConsoleReport::progress (const juce::String& label, double fraction)
{
    if (! terminal)
    {
        // Compared with the last label only: A, A, B, A prints three lines.
        if (label != plainLabel)
            out << label << std::endl;
        plainLabel = label;
        return;
    }

    // Clamped because a percentage above 100 would make the count of dashes negative, and the cast
    // to size_t would turn that into a huge length.
    const int percent = juce::jlimit (0, 100, juce::roundToInt (fraction * 100.0));
    if (barShown && percent == shownPercent)
        return;

    // Rounds down, so the bar is full only at 100: 99 * 30 / 100 gives 29 marks.
    const int filled = percent * barWidth / 100;
    out << '\r' << label << " [" << std::string (static_cast<size_t> (filled), '#')
        << std::string (static_cast<size_t> (barWidth - filled), '-') << "] "
        << juce::String (percent).paddedLeft (' ', 3) << '%' << std::flush;
    barShown = true;
    shownPercent = percent;
}

void ConsoleReport::problem (const juce::String& text)
{
    endBar();
    err << text << std::endl;
}

void ConsoleReport::endBar()
{
    if (barShown)
        out << std::endl;
    barShown = false;
    // No clamped percentage equals -1, and with the bar marked as not shown the next progress call
    // draws afresh.
    shownPercent = -1;
}
