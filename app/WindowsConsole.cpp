// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowsConsole.h"

#include "app/CommandLine.h"

#include <iostream>
#include <string>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int WindowsConsole::startWindowProgram (const juce::String& fileName, const juce::String& parameters)
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (fileName);
    const auto path = program.getFullPathName();

    // The rest of the line goes on unchanged, with its quotes; relative paths
    // in it (--log) mean the same: the working folder is inherited.
    std::wstring line (path.quoted().toWideCharPointer());
    if (parameters.isNotEmpty())
        line += L" " + std::wstring (parameters.toWideCharPointer());

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    if (! CreateProcessW (path.toWideCharPointer(), line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process))
    {
        std::cerr << CommandLine::programName << ": cannot start " << path.quoted()
                  << " (Windows error " << GetLastError() << ")" << std::endl;
        return CommandLine::exitFailure;
    }
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    return CommandLine::exitDone;
}

WindowsConsole::ScopedUtf8Output::ScopedUtf8Output()
    : previous (GetConsoleOutputCP())
{
    // The console's code page outlives this program: it is put back.
    if (previous != 0)
        SetConsoleOutputCP (CP_UTF8);
}

WindowsConsole::ScopedUtf8Output::~ScopedUtf8Output()
{
    if (previous != 0)
        SetConsoleOutputCP (previous);
}
