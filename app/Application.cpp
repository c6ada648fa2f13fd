// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "app/CommandLine.h"
#include "link/JuceMidiPortSystem.h"

#include <cstdio>

Application::Application() = default;
Application::~Application() = default;

void Application::initialise (const juce::String&)
{
    initialised = true;

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        // Without a screen there is nothing to show and nothing to place a window on.
        std::fputs ("Voxmark Updater needs a graphical display.\n", stderr);
        setApplicationReturnValue (CommandLine::exitFailure);
        quit();
        return;
    }

    const auto commandLine = CommandLine::parse (getCommandLineParameterArray());
    if (commandLine.logFile.isNotEmpty())
    {
        supportLog = std::make_unique<SupportLog> (juce::File::getCurrentWorkingDirectory()
                                                       .getChildFile (commandLine.logFile));
        if (! supportLog->isOpen())
        {
            std::fprintf (stderr, "%s: cannot write the log file %s\n", CommandLine::programName,
                          supportLog->getFile().getFullPathName().quoted().toRawUTF8());
            supportLog.reset();
            setApplicationReturnValue (CommandLine::exitFailure);
            quit();
            return;
        }
        supportLog->write ("Voxmark Updater " + getApplicationVersion() + ", window");
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    MidiInterfaceClass::Trace trace;
    if (supportLog != nullptr)
        trace = [log = supportLog.get()] (const juce::String& line) { log->write (line); };

    portSystem = createPortSystem();
    mainWindow = std::make_unique<MainWindow> (*portSystem, std::move (trace));
    mainWindow->centreWithSize (MainWindow::width, MainWindow::height);
    mainWindow->setVisible (true);
    mainWindow->setResizeLimits (MainWindow::width, MainWindow::height, MainWindow::width, MainWindow::height);

    if (supportLog != nullptr)
        panelStateLog = std::make_unique<PanelStateLog> (mainWindow->getContentComp(), *supportLog);
}

// Also runs when initialise never did, in a second instance that quits at once.
void Application::shutdown()
{
    if (! initialised)
    {
        // JUCE refused this instance. It says nothing when the other one is a
        // window; an upload from the command line is worth a word.
        juce::InterProcessLock commandLineLock (CommandLine::getCommandLineLockName (getApplicationName()));
        if (! commandLineLock.enter (0))
        {
            std::fputs ("Voxmark Updater: an upload from the command line is running;"
                        " try again when it has ended.\n", stderr);
            setApplicationReturnValue (CommandLine::exitAnotherInstance);
        }
    }

    panelStateLog.reset();   // writes the final state
    mainWindow.reset();
    portSystem.reset();
    supportLog.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

const juce::String Application::getApplicationName()    { return JUCE_APPLICATION_NAME_STRING; }
const juce::String Application::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }
bool Application::moreThanOneInstanceAllowed()          { return false; }

// Called when a second instance starts and quits: JUCE tells the first one on
// Windows (on Linux it does not). The window comes to the front.
void Application::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow == nullptr)
        return;

    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    mainWindow->toFront (true);
}

std::unique_ptr<MidiPortSystem> Application::createPortSystem()
{
    return std::make_unique<JuceMidiPortSystem>();
}
