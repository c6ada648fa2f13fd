// Voxmark Updater - what only the Windows console program does.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// The console program (voxmark-updater.exe) beside the window's program: it
// runs the command line in the console it was started from, and leaves the
// window to the GUI program.
namespace WindowsConsole
{
    // Starts the program `fileName` from this program's folder with `parameters`
    // as they were typed, and returns at once, as a shell does with a GUI
    // program. Returns the exit code (CommandLine::ExitCode).
    int startWindowProgram (const juce::String& fileName, const juce::String& parameters);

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
