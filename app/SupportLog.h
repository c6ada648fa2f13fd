// Voxmark Updater - the support log: a plain-text trace with timestamps.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Appends one line per event to a file, each prefixed with the local time to
// the millisecond ("2026-12-17 07:28:16.123 "). Lines come from the discovery
// thread, the MIDI input thread, the upload thread and the main thread. Each
// line goes to the file in one append (O_APPEND; FILE_APPEND_DATA on Windows),
// so that other processes logging to the same file never overwrite it, and
// nothing is buffered: a log ends with the last event even when the program
// does not end normally.
class SupportLog
{
public:
    // Opens `file` for appending, creating it when missing.
    explicit SupportLog (const juce::File& file);
    ~SupportLog();

    // "-" is standard output; anything else a file, relative to the current folder.
    static std::unique_ptr<SupportLog> open (const juce::String& logOption);
    static constexpr const char* standardOutputOption = "-";

    bool isOpen() const noexcept;
    // Why it is not open, in the system's words ("Permission denied"); empty when it is.
    juce::String getError() const;
    // The file's full path, or "standard output".
    juce::String getName() const;

    // Thread-safe. Control characters (from port names, say) become blanks.
    // A line that cannot be written is lost; the program goes on.
    void write (const juce::String& line);

    static juce::String timestamp (juce::Time time);

private:
    struct StandardOutput {};
    explicit SupportLog (StandardOutput);

    const juce::File file;   // none for standard output
    juce::CriticalSection lock;
    juce::String error;

   #if JUCE_WINDOWS
    void* handle = nullptr;
    bool ownsHandle = true;
   #else
    int descriptor = -1;
    bool ownsDescriptor = true;
   #endif

    JUCE_DECLARE_NON_COPYABLE (SupportLog)
};
