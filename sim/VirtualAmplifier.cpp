// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/VirtualAmplifier.h"

#include "link/Drv8x7.h"
#include "link/SysexFrame.h"

#include <algorithm>
#include <thread>

// Simulates an amplifier as a peer of the MIDI system: what the application sends to its output
// port arrives in messageFromApplication on the sending thread, and replies go back through its
// input port. A message is recorded and shown to the observer first, then passed through soft
// thru, and only then does the current behaviour decide on an answer. The mutex guards the port
// keys, the record, the observer and the due time of the last answer. A key of 0 means unplugged.
VirtualAmplifier::VirtualAmplifier (SimulatedMidiSystem& s, unsigned char model, int number,
                                    const juce::String& name)
    : system (s), portName (name), modelId (model), softwareNumber (number)
{
}

VirtualAmplifier::~VirtualAmplifier()
{
    // The system holds a raw pointer to this peer, so the ports must go before the object does.
    unplug();
}

void VirtualAmplifier::plug()
{
    std::lock_guard<std::mutex> lock (mutex);
    if (outputKey != 0)
        return;
    // One device, as a USB amplifier is one sequencer client.
    outputKey = system.addOutputPort (portName, this);
    inputKey = system.addInputPort (portName, system.getClient (outputKey));
}

void VirtualAmplifier::unplug()
{
    int out, in;
    {
        std::lock_guard<std::mutex> lock (mutex);
        out = outputKey;
        in = inputKey;
        // Zeroed under the lock, so a second unplug finds 0 and removes nothing.
        outputKey = inputKey = 0;
    }
    if (out != 0) system.removePort (out);
    if (in != 0)  system.removePort (in);
}

bool VirtualAmplifier::isPlugged() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return outputKey != 0;
}

int VirtualAmplifier::getOutputKey() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return outputKey;
}

int VirtualAmplifier::getInputKey() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return inputKey;
}

VirtualAmplifier::Bytes VirtualAmplifier::makeFrame (unsigned char model, unsigned char command,
                                                     const Bytes& payload)
{
    // Sized for the packed payload plus the frame's overhead, then cut to the length that build
    // reports.
    Bytes frame (static_cast<size_t> (SysexFrame::overhead + Drv8x7PackedSize (static_cast<int> (payload.size()))));
    const int length = SysexFrame::build (frame.data(), model, command, payload.data(),
                                          static_cast<int> (payload.size()));
    frame.resize (static_cast<size_t> (length));
    return frame;
}

VirtualAmplifier::Bytes VirtualAmplifier::makeReply() const
{
    Bytes reply (static_cast<size_t> (SysexFrame::swReplySize));
    SysexFrame::buildSwReply (reply.data(), modelId.load(), softwareNumber.load());
    return reply;
}

void VirtualAmplifier::send (const Bytes& bytes, double delayMs)
{
    int in;
    {
        std::lock_guard<std::mutex> lock (mutex);
        in = inputKey;
    }
    // While unplugged the message is dropped without an error.
    if (in != 0)
        system.sendFromPeer (in, bytes, delayMs);
}

void VirtualAmplifier::flood (const Bytes& bytes, int count)
{
    // The input key is looked up anew for each message, so unplugging midway drops the rest.
    for (int i = 0; i < count; ++i)
        send (bytes);
}

void VirtualAmplifier::messageFromApplication (const Bytes& bytes)
{
    std::function<void (const Bytes&)> observer;
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (recordReceived.load())
            received.push_back ({ SimulatedMidiSystem::nowMs(), bytes });
        // Copied here and called after the lock is released, so an observer may call getReceived
        // or send, which take this non-recursive mutex.
        observer = receiveObserver;
    }
    if (observer)
        observer (bytes);

    // A delay of 0 is a valid thru; a negative value turns it off. This runs before the behaviour
    // is looked at, so even a silent amplifier passes messages on.
    if (const double thru = softThruMs.load(); thru >= 0.0)
        send (bytes, thru);

    // Must come before the behaviour is read below: the message that triggers the silence already
    // gets no answer. A trigger of 0 means none.
    if (silentAfter.load() != 0 && bytes.size() > static_cast<size_t> (SysexFrame::commandPos)
        && SysexFrame::hasOurHeader (bytes.data(), bytes.size()) && bytes[SysexFrame::commandPos] == silentAfter.load())
        behaviour.store (Behaviour::silent);

    const auto mode = behaviour.load();

    if (mode == Behaviour::echo)
    {
        send (bytes, 1.0);
        return;
    }

    const bool isRequest = SysexFrame::isSwRequest (bytes.data(), bytes.size())
                        && bytes[SysexFrame::modelPos] == modelId.load();

    if (! isRequest || mode == Behaviour::silent)
        return;

    auto reply = makeReply();

    if (mode == Behaviour::malformed)
    {
        reply[2] ^= 0x01;
    }
    else if (mode == Behaviour::truncated)
    {
        reply.resize (10);
        reply.back() = SysexFrame::end;
    }
    else if (mode == Behaviour::oversized)
    {
        // The end byte is taken off, the body padded to 65535 bytes and the end byte put back,
        // 65536 in all.
        reply.pop_back();
        reply.resize (64 * 1024 - 1, 0x11);
        reply.push_back (SysexFrame::end);
    }

    ++requestsAnswered;
    double delayMs = replyLatencyMs.load();
    if (busy.load())
    {
        std::lock_guard<std::mutex> lock (mutex);
        const double t = SimulatedMidiSystem::nowMs();
        // Answers queue one behind the other. With a latency of 50 ms, two requests at t = 1000
        // fall due at 1050 and 1100, so their delays are 50 and 100. After a pause, max starts
        // again from the present.
        lastAnswerDueMs = std::max (t, lastAnswerDueMs) + delayMs;
        delayMs = lastAnswerDueMs - t;
    }
    send (reply, delayMs);
}

void VirtualAmplifier::setReceiveObserver (std::function<void (const Bytes&)> observer)
{
    std::lock_guard<std::mutex> lock (mutex);
    receiveObserver = std::move (observer);
}

std::vector<VirtualAmplifier::Received> VirtualAmplifier::getReceived() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return received;
}

void VirtualAmplifier::clearReceived()
{
    std::lock_guard<std::mutex> lock (mutex);
    received.clear();
}

bool VirtualAmplifier::waitForReceived (size_t count, int timeoutMs) const
{
    const double end = SimulatedMidiSystem::nowMs() + timeoutMs;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            // Counts all messages held since the last clearReceived, not just new ones; with
            // recording off the count cannot grow.
            if (received.size() >= count)
                return true;
        }
        if (SimulatedMidiSystem::nowMs() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
