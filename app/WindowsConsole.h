// Voxmark Updater - what only the Windows console program does.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// The console program (voxmark-updater.exe) beside the window's program: it
// runs the command line in the console it was started from, and leaves the
// window to the GUI program.
namespace WindowsConsole
{
    // Starts the program `fileName` from this program's folder with `parameters`
    // as they were typed, and returns at once, as a shell does with a GUI
    // program. Returns the exit code (CommandLine::ExitCode).
    //
    // With `relayOutput` (the window's --log -), the program writes into a
    // pipe that this one copies to its own standard output, the console,
    // until the window has ended; then its exit code is returned. A GUI
    // program has no console of its own to write to.
    int startWindowProgram (const juce::String& fileName, const juce::String& parameters, bool relayOutput);

    // While this lives, closing the console window, logging off or shutting
    // down stores `signalNumber` in `stop`, as the C runtime's handler does
    // for Ctrl-C, so that a running command ends at its next tick. Windows
    // ends the process as soon as the handler returns (and after about 5 s
    // anyway), so the handler waits until runEnded() says the command has
    // finished, its final log line written, for at most handlerWaitMs.
    // Ctrl-C and Ctrl-Break are left to the C runtime's signals.
    class ScopedCloseHandler
    {
    public:
        static constexpr unsigned int handlerWaitMs = 4000;

        ScopedCloseHandler (std::atomic<int>& stop, int signalNumber);
        ~ScopedCloseHandler();

        void runEnded();

        // What Windows calls for a console event (a CTRL_... number) on a
        // thread of its own: true when this program has handled it.
        static bool handleEvent (unsigned long event);

    private:
        JUCE_DECLARE_NON_COPYABLE (ScopedCloseHandler)
    };

    // The console shows UTF-8 (JUCE's text on std::cout) while this lives.
    class ScopedUtf8Output
    {
    public:
        ScopedUtf8Output();
        ~ScopedUtf8Output();

    private:
        unsigned int previous = 0;

        JUCE_DECLARE_NON_COPYABLE (ScopedUtf8Output)
    };
}
