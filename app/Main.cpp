// Voxmark Updater - process entry: the command line first, then the window.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/CommandLineApp.h"

JUCE_CREATE_APPLICATION_DEFINE (Application)

// START_JUCE_APPLICATION's entry, with the options read before JUCE's
// application starts: --help, --version and the headless actions need no
// display and must not meet the window's single-instance check.
extern "C" JUCE_MAIN_FUNCTION
{
   #if JUCE_WINDOWS && ! defined (_CONSOLE)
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
