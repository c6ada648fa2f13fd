// Voxmark Updater - the connection: the amplifier's pair of ports and what is known of it.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

#include <atomic>
#include <functional>

// Begun and ended by the discovery thread; read and sent on by any thread.
// Every connection has a serial of its own, so that a sender can tell that
// the connection it started on still lasts. Sends and the end of the
// connection never overlap: both take the send lock, and the output is not
// closed before end() has returned.
class PairConnection
{
public:
    // The pair's `output` is held by the caller (PortHandles) and stays open
    // until end() has returned. `announce` runs under the state lock, after
    // the connection has begun. Returns the new serial.
    int begin (MidiPortSystem::Output& output, int outputKey, int inputKey,
               int softwareNumber, unsigned char model, const std::function<void()>& announce);
    void end();

    bool isConnected() const noexcept     { return connected.load(); }
    int getSerial() const noexcept        { return serial.load(); }
    int getOutputKey() const noexcept     { return outputKey.load(); }
    int getInputKey() const noexcept      { return inputKey.load(); }
    int getSoftwareNumber() const noexcept        { return softwareNumber.load(); }
    unsigned char getModel() const noexcept       { return model.load(); }
    void setSoftwareNumber (int number) noexcept  { softwareNumber.store (number); }
    void setModel (unsigned char m) noexcept      { model.store (m); }

    // Sends on the pair's output, if there is one; false when not sent.
    // `beforeSend` runs just before the message goes out (for the trace,
    // which then never shows an answer ahead of its request).
    bool send (const juce::MidiMessage& message, const std::function<void()>& beforeSend);
    // Sends only while the connection with serial `connectionSerial` lasts.
    bool sendOnPair (const juce::MidiMessage& message, int connectionSerial,
                     const std::function<void()>& beforeSend);

private:
    std::atomic<bool> connected { false };
    std::atomic<int> serial { 0 };
    std::atomic<int> outputKey { 0 };
    std::atomic<int> inputKey { 0 };
    std::atomic<int> softwareNumber { -1 };
    std::atomic<unsigned char> model { 0 };

    juce::CriticalSection stateLock;   // taken for every change of `connected`
    juce::CriticalSection sendLock;    // a send and the end of the connection never overlap
    MidiPortSystem::Output* output = nullptr;   // guarded by sendLock
    int outputSerial = 0;                       // the connection `output` belongs to; guarded by sendLock
};
