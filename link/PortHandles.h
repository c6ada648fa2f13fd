// Voxmark Updater - the MIDI ports the link holds open.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"
#include "link/PortLists.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// While the link searches it holds every listed port open, and every input
// started, so that one round hears every input; once connected only the
// pair's two. Each handle gets a key of its own, never reused: a port that
// went and came back is a new handle.
//
// With JUCE 7.0.5 on ALSA the count of started inputs must never drop to 0
// while the link goes on (its shared reader may never deliver again), so a
// new input starts before an old one goes, and the last input of a list that
// emptied stays open, unheard, until another one has started.
//
// Discovery thread only, but for the taps' callbacks and what they read.
class PortHandles
{
public:
    // Tells the link which input a message came from, and keeps the last
    // software-number reply read on it.
    class Tap final : public juce::MidiInputCallback
    {
    public:
        using Receiver = std::function<void (Tap&, const unsigned char*, size_t)>;

        Tap (int inputKey, const Receiver& r) : key (inputKey), receiver (r) {}

        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            if (listening.load())
                receiver (*this, message.getRawData(), static_cast<size_t> (message.getRawDataSize()));
        }

        const int key;
        std::atomic<bool> listening { true };
        std::atomic<int> replyNumber { -1 };
        std::atomic<unsigned char> replyModel { 0 };

    private:
        const Receiver& receiver;
        JUCE_DECLARE_NON_COPYABLE (Tap)
    };

    struct OutputPort
    {
        int key;
        juce::MidiDeviceInfo info;
        std::unique_ptr<MidiPortSystem::Output> port;
    };

    // The input goes before its tap: once it is deleted, the tap is not called.
    struct InputPort
    {
        ~InputPort();
        int key;
        juce::MidiDeviceInfo info;
        std::unique_ptr<Tap> tap;
        std::unique_ptr<MidiPortSystem::Input> port;
    };

    // Why a port did not open: kind ("output", "input"), its position in the
    // list, the port, and the port system's reason.
    using OpenFailure = std::function<void (const juce::String&, int, const juce::MidiDeviceInfo&, const juce::String&)>;

    // `receiver` is called on the MIDI input thread; it and `portSystem` must
    // outlive this object.
    PortHandles (MidiPortSystem& portSystem, Tap::Receiver receiver);
    ~PortHandles();

    // Opens every listed port not yet held (a port that failed is tried
    // again after LinkTiming::reopenRetryMs) and lets go of those no longer
    // listed or gone. Opens no more once `stop` says so.
    void update (const PortLists& lists, double nowMs, const OpenFailure& failed,
                 const std::function<bool()>& stop);

    // Once connected: everything but these two goes.
    void keepOnly (int outputKey, int inputKey);
    void closeAll();

    const std::vector<OutputPort>& outputs() const noexcept { return outputPorts; }
    const std::vector<std::unique_ptr<InputPort>>& inputs() const noexcept { return inputPorts; }
    OutputPort* findOutput (int key);
    InputPort* findInput (int key);

    // A listed port whose latest open failed, and why.
    struct Refused
    {
        juce::String kind;   // "output", "input"
        juce::MidiDeviceInfo info;
        juce::String why;    // the port system's reason; empty when it gave none
    };
    std::vector<Refused> refused (const PortLists& lists) const;

private:
    void updateOutputs (const PortLists& lists, double nowMs, const OpenFailure& failed,
                        const std::function<bool()>& stop);
    void updateInputs (const PortLists& lists, double nowMs, const OpenFailure& failed,
                       const std::function<bool()>& stop);
    bool mayTry (const juce::String& kind, const juce::String& identifier, double nowMs) const;

    MidiPortSystem& ports;
    const Tap::Receiver receiver;
    std::vector<OutputPort> outputPorts;
    std::vector<std::unique_ptr<InputPort>> inputPorts;
    std::vector<std::unique_ptr<InputPort>> staleInputs;   // gone, kept until another input is started
    struct Failure
    {
        double at;
        Refused port;
    };
    std::map<juce::String, Failure> failedAt;              // "kind identifier" -> the latest failed open
    int nextKey = 1;

    JUCE_DECLARE_NON_COPYABLE (PortHandles)
};
