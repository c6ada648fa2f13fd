// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConsoleReport.h"

#include "app/CommandLine.h"

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <unistd.h>
#endif

#include <cstdio>

namespace
{
    // One line of at most `width` characters: control characters (from a
    // port's name, say) become blanks, so that nothing moves the cursor.
    juce::String oneLine (const juce::String& text, int width)
    {
        juce::String line;
        for (auto p = text.getCharPointer(); ! p.isEmpty() && line.length() < width; ++p)
            line << (*p < 0x20 || *p == 0x7f ? juce::juce_wchar (' ') : *p);
        return line.trimEnd();
    }
}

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
    clearLive();
    endBar();
    out << text << std::endl;
}

void ConsoleReport::progress (const juce::String& label, double fraction)
{
    if (! terminal)
    {
        if (label != plainLabel)
            out << label << std::endl;
        plainLabel = label;
        return;
    }

    const int percent = juce::jlimit (0, 100, juce::roundToInt (fraction * 100.0));
    if (barShown && percent == shownPercent)
        return;

    clearLive();
    const int filled = percent * barWidth / 100;
    out << '\r' << label << " [" << std::string (static_cast<size_t> (filled), '#')
        << std::string (static_cast<size_t> (barWidth - filled), '-') << "] "
        << juce::String (percent).paddedLeft (' ', 3) << '%' << std::flush;
    barShown = true;
    shownPercent = percent;
}

void ConsoleReport::live (const juce::String& text)
{
    if (! terminal)
        return;

    const auto line = oneLine (text, liveWidth);
    if (line.isEmpty())
    {
        clearLive();
        return;
    }
    if (line == liveShown)
        return;

    endBar();
   #if JUCE_WINDOWS
    // A console without VT processing shows escape sequences as text: blanks
    // cover what is left of the line before.
    const int left = juce::jmax (0, liveShown.length() - line.length());
    out << '\r' << line << std::string (static_cast<size_t> (left), ' ') << '\r' << line << std::flush;
   #else
    out << '\r' << line << "\x1b[K" << std::flush;
   #endif
    liveShown = line;
}

void ConsoleReport::problem (const juce::String& text)
{
    clearLive();
    endBar();
    err << CommandLine::errorLine (text.trimStart()) << std::endl;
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

void ConsoleReport::clearLive()
{
    if (liveShown.isEmpty())
        return;
   #if JUCE_WINDOWS
    out << '\r' << std::string (static_cast<size_t> (liveShown.length()), ' ') << '\r' << std::flush;
   #else
    out << "\r\x1b[K" << std::flush;
   #endif
    liveShown.clear();
}
