// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ReceivedFrames.h"

#include "link/Drv8x7.h"

#include <cstring>
#include <memory>

// Queues received frames between the thread that adds them and a single reader, which gets them
// unpacked, oldest first. When the queue is full the oldest frames give way to the new one. Taking
// a frame removes it even if its payload cannot be delivered, so one that does not fit never
// blocks those behind it. The lock is held across each check and the change that depends on it.
ReceivedFrames::~ReceivedFrames()
{
    clear();
}

void ReceivedFrames::add (const unsigned char* data, size_t size)
{
    const juce::ScopedLock sl (frames.getLock());
    while (frames.size() >= maxFrames)
        frames.remove (0);

    if (size <= static_cast<size_t> (maxFrameSize))
    {
        frames.add (new juce::MidiMessage (data, static_cast<int> (size), 0.0));
        return;
    }

    unsigned char kept[maxFrameSize];
    // An overlong frame is cut but still closed by an end byte: with a limit of 100, a frame of
    // 130 keeps bytes 0 to 98 and gets the end at 99.
    std::memcpy (kept, data, static_cast<size_t> (maxFrameSize - 1));
    kept[maxFrameSize - 1] = SysexFrame::end;
    frames.add (new juce::MidiMessage (kept, maxFrameSize, 0.0));
}

bool ReceivedFrames::take (unsigned char& command, void* destination, unsigned int capacity, unsigned int& length)
{
    // Single reader: the oldest entry is taken out in one locked step.
    std::unique_ptr<juce::MidiMessage> frame (frames.removeAndReturn (0));
    if (frame == nullptr)
        return false;

    const auto* data = frame->getRawData();
    const auto size = static_cast<size_t> (frame->getRawDataSize());

    command = data[SysexFrame::commandPos];

    unsigned char packed[maxPackedPayload];
    int packedLength = 0;
    for (size_t i = SysexFrame::payloadPos;
         i < size && data[i] != SysexFrame::end && packedLength < maxPackedPayload; ++i)
        packed[packedLength++] = data[i];

    unsigned char unpacked[maxPackedPayload];
    const int unpackedLength = Drv8x7Unpack (unpacked, packed, packedLength);

    // The payload must be shorter than the capacity: with 16, 15 bytes fit and 16 are refused. By
    // then `command` is set, but `length` is left as it was.
    if (static_cast<unsigned int> (unpackedLength) >= capacity || destination == nullptr)
        return false;

    std::memcpy (destination, unpacked, static_cast<size_t> (unpackedLength));
    length = static_cast<unsigned int> (unpackedLength);
    return true;
}

int ReceivedFrames::size() const
{
    // The array's size() takes no lock of its own.
    const juce::ScopedLock sl (frames.getLock());
    return frames.size();
}

// Counts the frames as stored, still packed and with their framing bytes.
size_t ReceivedFrames::bytes() const
{
    const juce::ScopedLock sl (frames.getLock());
    size_t total = 0;
    for (const auto* frame : frames)
        total += static_cast<size_t> (frame->getRawDataSize());
    return total;
}

void ReceivedFrames::clear()
{
    const juce::ScopedLock sl (frames.getLock());
    frames.clear();
}
