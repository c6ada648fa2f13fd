// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "app/CommandLine.h"
#include "link/JuceMidiPortSystem.h"

#include <cstdio>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

Application::Application() = default;
Application::~Application() = default;

void Application::initialise (const juce::String&)
{
    initialised = true;

   #if JUCE_LINUX
    // The user's own lock in place of JUCE's, which is one per machine and
    // leaves its file behind.
    instanceLock = std::make_unique<InstanceLock> (CommandLine::getInstanceLockName (getApplicationName()));
    const auto entered = instanceLock->tryEnter();
    if (entered != InstanceLock::Result::entered)
    {
        if (entered == InstanceLock::Result::failed)
        {
            const auto error = instanceLock->getError();
            instanceLock.reset();
            cannotStart ("cannot take the single-instance lock: " + error);
            return;
        }
        instanceLock.reset();
        if (refuseBesideAnotherInstance())
            showWhyAndQuit ("An upload from the command line is running; try again when it has ended.");
        else
            bringRunningWindowToFront();
        return;
    }

    // A second start asks this window to come to the front. Without the
    // socket the window still works; a second start then says that one runs.
    frontRequests = std::make_unique<FrontRequestListener> (CommandLine::getInstanceLockName (getApplicationName()),
                                                            InstanceLock::getUserFolder(),
                                                            [this] { anotherInstanceStarted ({}); });
    if (! frontRequests->start())
        frontRequests.reset();
   #endif

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        // Without a screen there is nothing to show and nothing to place a window on.
        std::fprintf (stderr, "%s\n", CommandLine::errorLine ("the window needs a graphical display").toRawUTF8());
        setApplicationReturnValue (CommandLine::exitFailure);
        quit();
        return;
    }

    if (const auto logFile = getLogFile(); logFile.isNotEmpty())
    {
        supportLog = SupportLog::open (logFile);
        if (! supportLog->isOpen())
        {
            const auto why = CommandLine::cannotWriteLog (supportLog->getName(), supportLog->getError());
            supportLog.reset();
            cannotStart (why);
            return;
        }
        supportLog->write ("Voxmark Updater " + getApplicationVersion() + ", window");
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    MidiInterfaceClass::Trace trace;
    if (supportLog != nullptr)
        trace = [log = supportLog.get()] (const juce::String& line) { log->write (line); };

    portSystem = createPortSystem();
    mainWindow = std::make_unique<MainWindow> (*portSystem, std::move (trace), getTitleSuffix());
    mainWindow->centreWithSize (MainWindow::width, MainWindow::height);
    mainWindow->setVisible (true);
    mainWindow->setResizeLimits (MainWindow::width, MainWindow::height, MainWindow::width, MainWindow::height);

    if (supportLog != nullptr)
        panelStateLog = std::make_unique<PanelStateLog> (mainWindow->getContentComp(), *supportLog);
}

// The window cannot start: the reason goes to stderr and, since a program
// started from a launcher has nobody reading its stderr, into a message box;
// the program quits with exitFailure once the box is dismissed (at once
// without a display).
void Application::cannotStart (const juce::String& reason)
{
    std::fprintf (stderr, "%s: %s\n", CommandLine::programName, reason.toRawUTF8());
    setApplicationReturnValue (CommandLine::exitFailure);
    showWhyAndQuit ("Voxmark Updater cannot start: " + reason + ".");
}

void Application::showWhyAndQuit (const juce::String& message)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        quit();
        return;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);   // the window's look
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (getApplicationName())
                             .withMessage (message)
                             .withButton ("Close");
    juce::NativeMessageBox::showAsync (options, [] (int) { quit(); });
}

// Beside an upload from the command line a second instance says so on stderr
// (and, from initialise, in a message box); beside a window it asks that one
// to come to the front (bringRunningWindowToFront, on Windows JUCE's message).
bool Application::refuseBesideAnotherInstance()
{
    InstanceLock commandLineLock (CommandLine::getCommandLineLockName (getApplicationName()));
    if (commandLineLock.tryEnter() != InstanceLock::Result::heldByAnother)
        return false;

    std::fputs ("Voxmark Updater: an upload from the command line is running;"
                " try again when it has ended.\n", stderr);
    setApplicationReturnValue (CommandLine::exitAnotherInstance);
    return true;
}

#if JUCE_LINUX
void Application::bringRunningWindowToFront()
{
    // The running window answers at once; a window that is starting holds
    // the lock a moment before it listens.
    constexpr int waitMs = 2000;
    const auto answer = FrontRequestListener::request (CommandLine::getInstanceLockName (getApplicationName()),
                                                       InstanceLock::getUserFolder(), waitMs);
    if (answer == FrontRequestListener::Result::answered)
    {
        quit();
        return;
    }

    std::fprintf (stderr, "%s: Voxmark Updater is already running; its window did not come to the front.\n",
                  CommandLine::programName);
    setApplicationReturnValue (CommandLine::exitAnotherInstance);
    showWhyAndQuit ("Voxmark Updater is already running: use the window that is open.");
}
#endif

// Also runs when initialise never did: JUCE refused this instance (Windows).
void Application::shutdown()
{
    if (! initialised)
        refuseBesideAnotherInstance();

   #if JUCE_LINUX
    frontRequests.reset();   // its socket goes before the lock's folder may
   #endif
    panelStateLog.reset();   // writes the final state
    mainWindow.reset();
    portSystem.reset();
    supportLog.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
   #if JUCE_LINUX
    instanceLock.reset();   // last: its file goes with it
   #endif
}

const juce::String Application::getApplicationName()    { return JUCE_APPLICATION_NAME_STRING; }
const juce::String Application::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }

juce::String Application::getLogFile() const
{
    return CommandLine::parse (getCommandLineParameterArray()).logFile;
}

// On Linux the instance lock is taken in initialise().
bool Application::moreThanOneInstanceAllowed()
{
   #if JUCE_LINUX
    return true;
   #else
    #if JUCE_WINDOWS
    // JUCE asks just before it tells a running window of this start (a
    // broadcast message). Windows lets a program take the foreground only
    // when the one the user started last allows it: this one does, when the
    // lock is held.
    InstanceLock probe (CommandLine::getInstanceLockName (getApplicationName()));
    if (probe.tryEnter() != InstanceLock::Result::entered)
        AllowSetForegroundWindow (ASFW_ANY);
    #endif
    return false;
   #endif
}

// A second start of the window: JUCE tells the first one on Windows, the
// front request does on Linux. The window comes to the front.
void Application::anotherInstanceStarted (const juce::String&)
{
    if (supportLog != nullptr)
        supportLog->write ("another start: the window comes to the front");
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
