// Voxmark Updater - what the command line tells its user while it works.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// On a terminal: each step on a line of its own and a progress bar redrawn in
// place. Otherwise (a pipe, a file, a script) one plain line per step and no
// bar. Problems go to the error stream, after the bar's line is ended.
class ConsoleReport
{
public:
    static constexpr int barWidth = 30;

    ConsoleReport (std::ostream& out, std::ostream& err, bool isTerminal);

    void step (const juce::String& text);
    // A bar on a terminal; otherwise the label, once.
    void progress (const juce::String& label, double fraction);
    void problem (const juce::String& text);

    // Whether standard output is a terminal.
    static bool stdoutIsTerminal();

private:
    void endBar();

    std::ostream& out;
    std::ostream& err;
    const bool terminal;
    bool barShown = false;
    int shownPercent = -1;
    juce::String plainLabel;   // without a terminal, each label is one line

    JUCE_DECLARE_NON_COPYABLE (ConsoleReport)
};
