// Voxmark Updater - the support log: a plain-text trace with timestamps.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Appends one line per event to a file, each prefixed with the local time to
// the millisecond ("2026-12-17 07:28:16.123 "). Lines come from the discovery
// thread, the MIDI input thread, the upload thread and the main thread; each
// is written whole and flushed at once, so a log ends with the last event
// even when the program does not end normally.
class SupportLog
{
public:
    // Opens `file` for appending, creating it when missing.
    explicit SupportLog (const juce::File& file);
    ~SupportLog();

    bool isOpen() const noexcept { return stream != nullptr; }
    const juce::File& getFile() const noexcept { return file; }

    // Thread-safe. Control characters (from port names, say) become blanks.
    void write (const juce::String& line);

    static juce::String timestamp (juce::Time time);

private:
    const juce::File file;
    juce::CriticalSection lock;
    std::unique_ptr<juce::FileOutputStream> stream;

    JUCE_DECLARE_NON_COPYABLE (SupportLog)
};
