// Voxmark Updater - what the command line tells its user while it works.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// On a terminal: each step on a line of its own, a progress bar redrawn in
// place, and a live line (what the search is doing now) redrawn in place
// too. Otherwise (a pipe, a file, a script) one plain line per step, and no
// bar and no live line. Problems go to the error stream, after the bar's line
// is ended or the live line cleared, each starting with the program's name.
class ConsoleReport
{
public:
    static constexpr int barWidth = 30;
    static constexpr int liveWidth = 79;   // columns at most, for an 80-column terminal

    ConsoleReport (std::ostream& out, std::ostream& err, bool isTerminal);

    void step (const juce::String& text);
    // A bar on a terminal; otherwise the label, once.
    void progress (const juce::String& label, double fraction);
    // On a terminal, replaces the live line (cut to liveWidth); the next step,
    // bar or problem takes its place. Otherwise nothing.
    void live (const juce::String& text);
    void problem (const juce::String& text);

    bool isTerminal() const noexcept { return terminal; }

    // Whether standard output is a terminal.
    static bool stdoutIsTerminal();

private:
    void endBar();
    void clearLive();

    std::ostream& out;
    std::ostream& err;
    const bool terminal;
    bool barShown = false;
    int shownPercent = -1;
    juce::String plainLabel;   // without a terminal, each label is one line
    juce::String liveShown;    // the live line on the terminal now; empty for none

    JUCE_DECLARE_NON_COPYABLE (ConsoleReport)
};
