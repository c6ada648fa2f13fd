// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SupportLog.h"

SupportLog::SupportLog (const juce::File& logFile)
    : file (logFile)
{
    // FileOutputStream appends to an existing file.
    auto s = std::make_unique<juce::FileOutputStream> (file);
    if (s->openedOk())
        stream = std::move (s);
}

SupportLog::~SupportLog() = default;

juce::String SupportLog::timestamp (juce::Time time)
{
    return time.formatted ("%Y-%m-%d %H:%M:%S") + "."
         + juce::String (time.getMilliseconds()).paddedLeft ('0', 3);
}

void SupportLog::write (const juce::String& line)
{
    juce::String text;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
        text << (*p < 0x20 || *p == 0x7f ? juce::juce_wchar (' ') : *p);

    const juce::ScopedLock sl (lock);
    if (stream == nullptr)
        return;
    // Stamped inside the lock, so that the lines are in the order of their times.
    stream->writeText (timestamp (juce::Time::getCurrentTime()) + " " + text + "\n", false, false, nullptr);
    stream->flush();
}
