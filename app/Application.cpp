// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "link/JuceMidiPortSystem.h"

#include <cstdio>

Application::Application() = default;
Application::~Application() = default;

void Application::initialise (const juce::String&)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        // Without a screen there is nothing to show and nothing to place a window on.
        std::fputs ("Voxmark Updater needs a graphical display.\n", stderr);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    portSystem = createPortSystem();
    mainWindow = std::make_unique<MainWindow> (*portSystem);
    mainWindow->centreWithSize (MainWindow::width, MainWindow::height);
    mainWindow->setVisible (true);
    mainWindow->setResizeLimits (MainWindow::width, MainWindow::height, MainWindow::width, MainWindow::height);
}

// Also runs when initialise never did, in a second instance that quits at once.
void Application::shutdown()
{
    mainWindow.reset();
    portSystem.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

const juce::String Application::getApplicationName()    { return "Voxmark Updater by Korvana"; }
const juce::String Application::getApplicationVersion() { return "1.0"; }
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
