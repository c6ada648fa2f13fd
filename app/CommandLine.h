// Voxmark Updater - the command line: what it asks for, its texts and exit codes.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// The options, parsed with JUCE's ArgumentList. Without options the program
// opens its window; --help and --version win over any action; an unknown
// option or a misplaced value makes the whole line invalid (exit code 2).
class CommandLine
{
public:
    enum class Action
    {
        window,
        help,
        version,
        listPorts,
        upload,
        toggle,
        badArguments
    };

    enum ExitCode
    {
        exitDone = 0,
        exitFailure = 1,   // the log cannot be written; the window has no display
        exitBadArguments = 2,
        exitNoAmplifier = 3,   // none answered within the timeout
        exitSoftwareTooOld = 4,
        exitConnectionLost = 5,   // no answer from the amplifier after the upload or the toggle
        exitAnotherInstance = 6,
        exitNoMidiSystem = 7,   // no MIDI system to look on (on Linux: the sequencer cannot be opened)
        exitSignalBase = 128   // stopped by signal N: 128 + N (130 for Ctrl-C)
    };

    static constexpr double defaultTimeoutSeconds = 30.0;
    static constexpr double maxTimeoutSeconds = 86400.0;
    static constexpr const char* programName = "voxmark-updater";

    static CommandLine parse (const juce::StringArray& arguments);

    Action action = Action::window;
    double timeoutSeconds = defaultTimeoutSeconds;
    juce::String logFile;   // empty: no log
    juce::String portName;  // --port: only ports whose name contains it; empty: every port
    juce::String error;     // why the arguments are bad, for Action::badArguments

    static juce::String getUsage();
    static juce::String getHelp();
    static juce::String getVersion();

    // The name of JUCE's single-instance lock of the application called
    // `applicationName`, shared by its window and its command line, and of
    // the lock that only the command line holds.
    static juce::String getInstanceLockName (const juce::String& applicationName);
    static juce::String getCommandLineLockName (const juce::String& applicationName);
};
