// Voxmark Updater - the command line: what it asks for, its texts and exit codes.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The options, parsed with JUCE's ArgumentList from one table (getOptions),
// which also makes the usage line and --help. Without options the program
// opens its window; --help and --version win over any action; an unknown
// option or a misplaced value makes the whole line invalid (exit code 2).
// "--" ends the options; the program takes no other arguments.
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

    // One row of the option table.
    struct Option
    {
        enum class Kind
        {
            information,   // --help, --version: printed instead of any action
            action,        // one of these at most
            value          // takes a value: --name VALUE or --name=VALUE
        };

        Kind kind;
        const char* name;              // "--timeout"
        const char* alias;             // "-h", or nullptr
        const char* valueName;         // "SECONDS" for a value option, else nullptr
        const char* help;              // one line; --help wraps it
        Action action;                 // what an information or action option asks for
        std::vector<Action> appliesTo; // a value option's actions; empty: any, the window too
        const char* wanted;            // a value option's valid values, for its messages
        // Stores a value in the command line; false when the value is not valid.
        bool (*set) (CommandLine&, const juce::String& value);

        juce::String getSynopsis() const;   // "--timeout SECONDS", "-h, --help"
    };

    // In the order --help lists them.
    static const std::vector<Option>& getOptions();

    // An exit status and what it means, as --help lists them.
    struct ExitStatus
    {
        int code;
        const char* meaning;
    };
    static const std::vector<ExitStatus>& getExitStatuses();

    static CommandLine parse (const juce::StringArray& arguments);

    Action action = Action::window;
    double timeoutSeconds = defaultTimeoutSeconds;
    juce::String logFile;   // empty: no log
    juce::String portName;  // --port: only ports whose name contains it; empty: every port
    juce::String error;     // why the arguments are bad, for Action::badArguments

    static juce::String getUsage();
    static juce::String getHelp();
    static juce::String getVersion();

    // "voxmark-updater: " + text: how every error on the command line starts.
    static juce::String errorLine (const juce::String& text);
    // Why the log file (its full path, or "standard output") cannot be used.
    static juce::String cannotWriteLog (const juce::String& name, const juce::String& reason);

    // The name of JUCE's single-instance lock of the application called
    // `applicationName`, shared by its window and its command line, and of
    // the lock that only the command line holds.
    static juce::String getInstanceLockName (const juce::String& applicationName);
    static juce::String getCommandLineLockName (const juce::String& applicationName);
};
