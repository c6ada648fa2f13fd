// Voxmark Updater - process entry: the command line first, then the window.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"
#include "app/CommandLineApp.h"

#if JUCE_WINDOWS && defined (_CONSOLE)
 #include "app/SupportLog.h"
 #include "app/WindowsConsole.h"
 #include <juce_events/juce_events.h>

// Windows' console program (voxmark-updater.exe): the command line in the
// console it was typed in, with its output, Ctrl-C and exit code; without
// options, the window's program beside it (VOXMARK_WINDOW_PROGRAM).
extern "C" int main (int, char**)
{
    const auto commandLine = CommandLine::parse (juce::JUCEApplicationBase::getCommandLineParameterArray());
    // With --log - the window's log comes to this console, and this program
    // waits for the window.
    if (commandLine.action == CommandLine::Action::window)
        return WindowsConsole::startWindowProgram (VOXMARK_WINDOW_PROGRAM,
                                                   juce::JUCEApplicationBase::getCommandLineParameters(),
                                                   commandLine.logFile == SupportLog::standardOutputOption);

    const WindowsConsole::ScopedUtf8Output utf8Output;
    return CommandLineApp::run (commandLine);
}

#else
 #include "app/Application.h"

 #include <csignal>

JUCE_CREATE_APPLICATION_DEFINE (Application)

// START_JUCE_APPLICATION's entry, with the options read before JUCE's
// application starts: --help, --version and the headless actions need no
// display and must not meet the window's single-instance check.
extern "C" JUCE_MAIN_FUNCTION
{
   #ifdef SIGPIPE
    // A log reader that has gone (`--log - | head -1`) makes writes fail, never
    // ends the program: the window keeps running, and an upload from the
    // command line ends as it would, with its code and log line.
    std::signal (SIGPIPE, SIG_IGN);
   #endif

   #if JUCE_WINDOWS
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
   #else
    const juce::StringArray arguments (const_cast<const char* const*> (argv + 1), argc - 1);
   #endif

    const auto commandLine = CommandLine::parse (arguments);
    if (commandLine.action != CommandLine::Action::window)
        return CommandLineApp::run (commandLine);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
#endif
