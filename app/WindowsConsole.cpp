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

namespace
{
    // Copies everything from `from` to `to` until the writing end is closed
    // (the program that had it has ended). A console that cannot take it does
    // not stop the copy: the window must never block on a full pipe.
    void copyUntilClosed (HANDLE from, HANDLE to)
    {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile (from, buffer, sizeof (buffer), &got, nullptr) && got > 0)
        {
            for (DWORD done = 0, put = 0; done < got; done += put)
                if (! WriteFile (to, buffer + done, got - done, &put, nullptr) || put == 0)
                    break;
        }
    }
}

int WindowsConsole::startWindowProgram (const juce::String& fileName, const juce::String& parameters, bool relayOutput)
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

    // The window's standard output: the writing end of a pipe, the only
    // handle it inherits from here.
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (relayOutput)
    {
        SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
        if (! CreatePipe (&readEnd, &writeEnd, &inheritable, 0))
        {
            std::cerr << CommandLine::programName << ": cannot make a pipe for the window's log (Windows error "
                      << GetLastError() << ")" << std::endl;
            return CommandLine::exitFailure;
        }
        SetHandleInformation (readEnd, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = writeEnd;
        startup.hStdError = nullptr;
    }

    const bool started = CreateProcessW (path.toWideCharPointer(), line.data(), nullptr, nullptr,
                                         relayOutput ? TRUE : FALSE, 0, nullptr, nullptr, &startup, &process);
    const auto error = GetLastError();
    if (writeEnd != nullptr)
        CloseHandle (writeEnd);   // the window's copy is the one left: its end is the pipe's
    if (! started)
    {
        if (readEnd != nullptr)
            CloseHandle (readEnd);
        std::cerr << CommandLine::programName << ": cannot start " << path.quoted()
                  << " (Windows error " << error << ")" << std::endl;
        return CommandLine::exitFailure;
    }
    CloseHandle (process.hThread);

    DWORD exitCode = CommandLine::exitDone;
    if (relayOutput)
    {
        copyUntilClosed (readEnd, GetStdHandle (STD_OUTPUT_HANDLE));
        CloseHandle (readEnd);
        WaitForSingleObject (process.hProcess, INFINITE);
        if (! GetExitCodeProcess (process.hProcess, &exitCode))
            exitCode = CommandLine::exitFailure;
    }
    CloseHandle (process.hProcess);
    return static_cast<int> (exitCode);
}

namespace
{
    // What the console's handler works on; the handler runs on a thread of
    // its own that Windows starts for the event.
    std::atomic<std::atomic<int>*> closeTarget { nullptr };
    std::atomic<int> closeSignal { 0 };
    // Set once the run has ended. Made once and never closed: the handler may
    // still wait on it while the program ends.
    std::atomic<HANDLE> runEndedEvent { nullptr };

    BOOL WINAPI onConsoleEvent (DWORD event)
    {
        return WindowsConsole::ScopedCloseHandler::handleEvent (event) ? TRUE : FALSE;
    }
}

bool WindowsConsole::ScopedCloseHandler::handleEvent (unsigned long event)
{
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return false;   // Ctrl-C, Ctrl-Break: the C runtime's SIGINT and SIGBREAK

    auto* stop = closeTarget.load();
    if (stop == nullptr)
        return false;
    stop->store (closeSignal.load());
    WaitForSingleObject (runEndedEvent.load(), handlerWaitMs);
    return true;
}

WindowsConsole::ScopedCloseHandler::ScopedCloseHandler (std::atomic<int>& stop, int signalNumber)
{
    if (runEndedEvent.load() == nullptr)
        runEndedEvent.store (CreateEventW (nullptr, TRUE, FALSE, nullptr));
    ResetEvent (runEndedEvent.load());
    closeSignal.store (signalNumber);
    closeTarget.store (&stop);
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}

WindowsConsole::ScopedCloseHandler::~ScopedCloseHandler()
{
    runEnded();
    SetConsoleCtrlHandler (onConsoleEvent, FALSE);
    closeTarget.store (nullptr);
}

void WindowsConsole::ScopedCloseHandler::runEnded()
{
    SetEvent (runEndedEvent.load());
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
