// Voxmark Updater - a virtual amplifier behind a pair of simulated MIDI ports.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/SimulatedMidiSystem.h"

#include <atomic>
#include <functional>
#include <mutex>

// Behaves as the amplifier does: answers a software-number request addressed
// to its model with a software-number reply after a latency, and takes preset
// messages, upload frames and the A/B toggle without answering. Records every
// message it receives with a timestamp. Can be plugged and unplugged at any
// moment and made to misbehave.
class VirtualAmplifier final : public SimulatedMidiSystem::Peer
{
public:
    using Bytes = SimulatedMidiSystem::Bytes;

    enum class Behaviour
    {
        normal,      // answers requests for its model
        silent,      // answers nothing
        echo,        // sends back every message it receives, byte for byte
        malformed,   // answers with a wrong maker byte
        truncated,   // answers with a reply cut short (10 bytes, F7 last)
        oversized    // answers with a reply padded to 64 KiB
    };

    struct Received
    {
        double timeMs;
        Bytes bytes;
    };

    explicit VirtualAmplifier (SimulatedMidiSystem& system,
                               unsigned char modelId = 0x74,
                               int softwareNumber = 2000,
                               const juce::String& portName = "RX370 USB MIDI");
    ~VirtualAmplifier() override;

    void plug();
    void unplug();
    bool isPlugged() const;
    // The ports of the latest plug (0 while unplugged): the application's
    // output, the amplifier's MIDI in; the application's input, its MIDI out.
    int getOutputKey() const;
    int getInputKey() const;

    void setBehaviour (Behaviour b)        { behaviour.store (b); }
    void setReplyLatencyMs (double ms)     { replyLatencyMs.store (ms); }
    double getReplyLatencyMs() const       { return replyLatencyMs.load(); }
    // Busy: answers one request after the other, each a whole latency after
    // the previous answer at the earliest.
    void setBusy (bool b)                  { busy.store (b); }
    // MIDI soft-thru: everything that reaches its MIDI in also goes out of
    // its MIDI out, `echoDelayMs` later, while it answers as before.
    // Negative: off.
    void setSoftThru (double echoDelayMs) { softThruMs.store (echoDelayMs); }
    // Goes silent once a message with this command byte arrives (0: never).
    void setSilentAfter (unsigned char command) { silentAfter.store (command); }
    void setSoftwareNumber (int number)    { softwareNumber.store (number); }
    void setModelId (unsigned char model)  { modelId.store (model); }
    unsigned char getModelId() const       { return modelId.load(); }

    // Called on the sending thread for every message received, after it is recorded.
    void setReceiveObserver (std::function<void (const Bytes&)> observer);

    // Sends any bytes to the application, as if the amplifier had sent them.
    void send (const Bytes& bytes, double delayMs = 0.0);
    // Sends `count` copies of `bytes` at once.
    void flood (const Bytes& bytes, int count);

    // The software-number reply this amplifier sends for its number.
    Bytes makeReply() const;
    static Bytes makeFrame (unsigned char model, unsigned char command, const Bytes& payload);

    // Received messages are recorded unless switched off (floods, long demos).
    void setRecordReceived (bool shouldRecord) { recordReceived.store (shouldRecord); }
    std::vector<Received> getReceived() const;
    void clearReceived();
    int getNumRequestsAnswered() const { return requestsAnswered.load(); }
    // Blocks until at least `count` messages have arrived, or the timeout.
    bool waitForReceived (size_t count, int timeoutMs) const;

    void messageFromApplication (const Bytes& bytes) override;

private:
    SimulatedMidiSystem& system;
    const juce::String portName;
    std::atomic<unsigned char> modelId;
    std::atomic<int> softwareNumber;
    std::atomic<double> replyLatencyMs { 2.0 };
    std::atomic<Behaviour> behaviour { Behaviour::normal };
    std::atomic<int> requestsAnswered { 0 };
    std::atomic<bool> recordReceived { true };
    std::atomic<bool> busy { false };
    std::atomic<double> softThruMs { -1.0 };
    std::atomic<unsigned char> silentAfter { 0 };

    mutable std::mutex mutex;
    int outputKey = 0;   // the application's output, the amplifier's MIDI in
    int inputKey = 0;    // the application's input, the amplifier's MIDI out
    std::vector<Received> received;
    double lastAnswerDueMs = 0.0;   // when the latest answer goes out (busy)
    std::function<void (const Bytes&)> receiveObserver;

    JUCE_DECLARE_NON_COPYABLE (VirtualAmplifier)
};
