// Voxmark Updater - the frames the amplifier sent that nobody has read yet.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/SysexFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A bounded queue, oldest first: outside input cannot grow memory. The MIDI
// input thread appends, one reader takes frames apart (Rx).
class ReceivedFrames
{
public:
    static constexpr int maxFrames = 64;
    static constexpr int maxPackedPayload = 1024;
    // What a queued frame keeps: the header, what take can read, and F7.
    static constexpr int maxFrameSize = SysexFrame::headerSize + maxPackedPayload + 1;

    ~ReceivedFrames();

    // The oldest frame goes when the queue is full; a longer frame keeps only
    // what take can read of it.
    void add (const unsigned char* data, size_t size);

    // Takes the oldest frame out: its command byte and unpacked payload
    // (at most maxPackedPayload packed bytes, 896 unpacked). False on an
    // empty queue, and when the payload does not fit below `capacity` (the
    // frame is lost).
    bool take (unsigned char& command, void* destination, unsigned int capacity, unsigned int& length);

    int size() const;
    size_t bytes() const;
    void clear();

private:
    juce::OwnedArray<juce::MidiMessage, juce::CriticalSection> frames;
};
