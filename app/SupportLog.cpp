// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SupportLog.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <system_error>
 #include <unistd.h>
#endif

namespace
{
    // The system's text for the last error of this thread.
    juce::String lastSystemError()
    {
       #if JUCE_WINDOWS
        const auto code = GetLastError();
        wchar_t* text = nullptr;
        const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, code, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
        juce::String message = length > 0 && text != nullptr ? juce::String (text, length) : juce::String();
        if (text != nullptr)
            LocalFree (text);
        message = message.trim().trimCharactersAtEnd (".");
        return message.isNotEmpty() ? message : "error " + juce::String (static_cast<juce::int64> (code));
       #else
        return std::generic_category().message (errno);
       #endif
    }
}

SupportLog::SupportLog (const juce::File& logFile)
    : file (logFile)
{
   #if JUCE_WINDOWS
    // Append-only access makes every WriteFile an append at the current end.
    // Read access only for the lock below.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA | GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        handle = h;
   #else
    descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
   #endif
    if (! isOpen())
        error = lastSystemError();
}

SupportLog::SupportLog (StandardOutput)
{
   #if JUCE_WINDOWS
    const auto h = GetStdHandle (STD_OUTPUT_HANDLE);
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        handle = h;
    ownsHandle = false;
    if (h == nullptr)
        error = "no standard output";
   #else
    if (fcntl (STDOUT_FILENO, F_GETFD) != -1)
        descriptor = STDOUT_FILENO;
    ownsDescriptor = false;
   #endif
    if (! isOpen() && error.isEmpty())
        error = lastSystemError();
}

SupportLog::~SupportLog()
{
   #if JUCE_WINDOWS
    if (handle != nullptr && ownsHandle)
        CloseHandle (handle);
   #else
    if (descriptor >= 0 && ownsDescriptor)
        ::close (descriptor);
   #endif
}

std::unique_ptr<SupportLog> SupportLog::open (const juce::String& logOption)
{
    if (logOption == standardOutputOption)
        return std::unique_ptr<SupportLog> (new SupportLog (StandardOutput {}));
    return std::make_unique<SupportLog> (juce::File::getCurrentWorkingDirectory().getChildFile (logOption));
}

bool SupportLog::isOpen() const noexcept
{
   #if JUCE_WINDOWS
    return handle != nullptr;
   #else
    return descriptor >= 0;
   #endif
}

juce::String SupportLog::getError() const
{
    return error;
}

juce::String SupportLog::getName() const
{
    return file == juce::File() ? juce::String ("standard output") : file.getFullPathName();
}

juce::String SupportLog::timestamp (juce::Time time)
{
    return time.formatted ("%Y-%m-%d %H:%M:%S") + "."
         + juce::String (time.getMilliseconds()).paddedLeft ('0', 3);
}

void SupportLog::write (const juce::String& line)
{
    if (! isOpen())
        return;

    juce::String text;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
        text << (*p < 0x20 || *p == 0x7f ? juce::juce_wchar (' ') : *p);

    // Stamped inside the lock, so that the lines are in the order of their times.
    const juce::ScopedLock sl (lock);
    const auto whole = timestamp (juce::Time::getCurrentTime()) + " " + text + "\n";
    const char* const bytes = whole.toRawUTF8();
    const auto size = whole.getNumBytesAsUTF8();

   #if JUCE_WINDOWS
    // Not every implementation makes an append atomic against the file's
    // other handles (Wine does not): a lock on one byte far past any data
    // makes the writers take turns. Standard output takes no lock.
    OVERLAPPED turn {};
    turn.OffsetHigh = 0x7fffffff;
    const bool locked = LockFileEx (handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    WriteFile (handle, bytes, static_cast<DWORD> (size), &written, nullptr);
    if (locked)
        UnlockFileEx (handle, 0, 1, 0, &turn);
   #else
    // One write per line: an append is atomic against other writers of the
    // file. A pipe or a terminal may take less; the rest follows.
    for (size_t done = 0; done < size;)
    {
        const auto n = ::write (descriptor, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // a full disk or a closed pipe: the line is lost
        done += static_cast<size_t> (n);
    }
   #endif
}
