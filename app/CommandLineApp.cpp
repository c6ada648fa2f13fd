// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLineApp.h"

#include "app/ConsoleReport.h"
#include "app/HeadlessUpload.h"
#include "app/InstanceLock.h"
#include "app/PortList.h"
#include "app/StatusText.h"
#include "app/SupportLog.h"
#include "link/JuceMidiPortSystem.h"
#include "upload/PresetClass.h"

#include <atomic>
#include <csignal>
#include <iostream>

#if JUCE_WINDOWS
 #include "app/WindowsConsole.h"
#endif

namespace
{
    // Zero means that no signal has come. The handler writes it, and the headless run and the
    // Windows close handler get it by reference.
    std::atomic<int> stopSignal { 0 };
    // A signal can interrupt a thread at any point, so a store that needed a lock might wait for
    // one held by the interrupted code.
    static_assert (std::atomic<int>::is_always_lock_free, "stored from a signal handler");

    extern "C" void onStopSignal (int signal);

    extern "C" void onStopSignal (int signal)
    {
        // The handler only records the number and leaves the stopping to the run. Ctrl-C stores
        // SIGINT, 2, which gives the exit code 128 + 2 = 130.
        stopSignal.store (signal);
        // A second signal ends the program at once.
        std::signal (signal, SIG_DFL);
    }

    // Ctrl-C, kill and a closed terminal end the run at the next tick.
    class ScopedStopSignals
    {
    public:
        ScopedStopSignals()
        {
            // Cleared before the handlers go in: a signal left from an earlier run must not stop
            // this one, and one that arrives during the loop must not be wiped.
            stopSignal.store (0);
            for (const int s : signals)
                std::signal (s, onStopSignal);
        }

        ~ScopedStopSignals()
        {
            // Sets the default action, not whatever handler was there before the constructor ran.
            for (const int s : signals)
                std::signal (s, SIG_DFL);
        }

    private:
       #ifdef SIGHUP
        static constexpr int signals[] = { SIGINT, SIGTERM, SIGHUP };
       #elif defined (SIGBREAK)
        // Windows' console: Ctrl-C and Ctrl-Break.
        static constexpr int signals[] = { SIGINT, SIGTERM, SIGBREAK };
       #else
        static constexpr int signals[] = { SIGINT, SIGTERM };
       #endif

        JUCE_DECLARE_NON_COPYABLE (ScopedStopSignals)
    };

    void complain (std::ostream& err, const juce::String& text)
    {
        err << CommandLine::errorLine (text) << std::endl;
    }

    void complain (const juce::String& text)
    {
        complain (std::cerr, text);
    }
}

std::optional<int> CommandLineApp::answer (const CommandLine& commandLine, std::ostream& out, std::ostream& err)
{
    using Action = CommandLine::Action;

    switch (commandLine.action)
    {
        case Action::help:
            out << CommandLine::getHelp() << std::endl;
            return CommandLine::exitDone;

        case Action::version:
            out << CommandLine::getVersion() << std::endl;
            return CommandLine::exitDone;

        case Action::badArguments:
            complain (err, commandLine.error);
            err << CommandLine::getUsage() << std::endl;
            return CommandLine::exitBadArguments;

        case Action::window:
        case Action::listPorts:
        case Action::upload:
        case Action::toggle:
            break;
    }
    return std::nullopt;
}

int CommandLineApp::listPorts (MidiPortSystem& ports, const juce::String& portName, SupportLog* log,
                               std::ostream& out, std::ostream& err)
{
    if (const auto why = ports.getUnavailableReason(); why.isNotEmpty())
    {
        Status status;
        status.kind = Status::Kind::noMidiSystem;
        status.detail = why;
        complain (err, StatusText::describe (status).text());
        if (log != nullptr)
            log->write ("no MIDI system: " + why);
        return CommandLine::exitNoMidiSystem;
    }

    if (PortList::print (ports, out, log, portName))
        return CommandLine::exitDone;
    complain (err, "no MIDI port's name contains " + portName.quoted ('\''));
    return CommandLine::exitNoAmplifier;
}

int CommandLineApp::run (const CommandLine& commandLine)
{
    using Action = CommandLine::Action;

    if (const auto answered = answer (commandLine, std::cout, std::cerr))
        return *answered;
    if (commandLine.action == Action::window)
    {
        jassertfalse;   // the window is the application's, not this class's
        return CommandLine::exitFailure;
    }

    std::unique_ptr<SupportLog> log;
    if (commandLine.logFile.isNotEmpty())
    {
        log = SupportLog::open (commandLine.logFile);
        if (! log->isOpen())
        {
            complain (CommandLine::cannotWriteLog (log->getName(), log->getError()));
            return CommandLine::exitFailure;
        }
    }

    // The message manager only; no window is made, so no display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    JuceMidiPortSystem ports;

    if (commandLine.action == Action::listPorts)
        return listPorts (ports, commandLine.portName, log.get(), std::cout, std::cerr);

    // The window's own single-instance lock, so that neither runs beside the
    // other; the second lock tells a refused window who holds the first.
    InstanceLock instanceLock (CommandLine::getInstanceLockName (JUCE_APPLICATION_NAME_STRING));
    const auto entered = instanceLock.tryEnter();
    if (entered == InstanceLock::Result::failed)
    {
        complain ("cannot take the single-instance lock: " + instanceLock.getError());
        if (log != nullptr)
            log->write ("final state: no single-instance lock: " + instanceLock.getError()
                        + " (exit " + juce::String (CommandLine::exitFailure) + ")");
        return CommandLine::exitFailure;
    }
    if (entered == InstanceLock::Result::heldByAnother)
    {
        complain ("Voxmark Updater is already running (its window, or another upload"
                  " from the command line); close it and try again.");
        if (log != nullptr)
            log->write ("final state: another instance is running (exit "
                        + juce::String (CommandLine::exitAnotherInstance) + ")");
        return CommandLine::exitAnotherInstance;
    }
    InstanceLock commandLineLock (CommandLine::getCommandLineLockName (JUCE_APPLICATION_NAME_STRING));
    commandLineLock.tryEnter();

    const ScopedStopSignals stopSignals;
    ConsoleReport report (std::cout, std::cerr, ConsoleReport::stdoutIsTerminal());
    HeadlessUpload headless (ports, report, log.get(), stopSignal, commandLine.portName);
   #if JUCE_WINDOWS
    // A closed console window ends the run as SIGTERM would.
    WindowsConsole::ScopedCloseHandler closeHandler (stopSignal, SIGTERM);
   #endif

    const int exitCode = headless.run (commandLine.action == Action::upload ? HeadlessUpload::Task::upload
                                                                            : HeadlessUpload::Task::toggle,
                                       commandLine.timeoutSeconds);
   #if JUCE_WINDOWS
    closeHandler.runEnded();   // the final log line is written
   #endif
    return exitCode;
}
