// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SupportLog.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

SupportLog::SupportLog (const juce::File& logFile)
    : file (logFile)
{
   #if JUCE_WINDOWS
    // Append-only access makes every WriteFile an append at the current end.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        handle = h;
   #else
    descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
   #endif
}

SupportLog::SupportLog (StandardOutput)
{
   #if JUCE_WINDOWS
    const auto h = GetStdHandle (STD_OUTPUT_HANDLE);
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        handle = h;
    ownsHandle = false;
   #else
    if (fcntl (STDOUT_FILENO, F_GETFD) != -1)
        descriptor = STDOUT_FILENO;
    ownsDescriptor = false;
   #endif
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
    DWORD written = 0;
    WriteFile (handle, bytes, static_cast<DWORD> (size), &written, nullptr);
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
