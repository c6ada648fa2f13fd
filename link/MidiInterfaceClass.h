// Voxmark Updater - the device link over MIDI, with its discovery thread.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/InterfaceBaseClass.h"
#include "link/MidiPortSystem.h"
#include "link/SysexFrame.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>

// Finds the amplifier among all MIDI outputs and inputs by sending
// software-number requests, keeps the pair of ports that answered, and takes
// any change of the device counts as a disconnection.
//
// Threads: the message thread constructs, starts, polls and destroys; the
// "Interface Thread" enumerates, opens, closes and probes; the MIDI input
// thread runs handleIncomingMidiMessage; the upload thread calls
// getDeviceModelID and Tx.
class MidiInterfaceClass : public InterfaceBaseClass,
                           public juce::MidiInputCallback,
                           public juce::Thread
{
public:
    static constexpr int maxModelIds = 20;
    static constexpr int maxQueuedFrames = 64;
    static constexpr unsigned long maxTxPayload = 1023;
    static constexpr int maxRxPackedPayload = 1024;
    // What a queued frame keeps: the header, what Rx can read, and F7.
    static constexpr int maxQueuedFrameSize = SysexFrame::headerSize + maxRxPackedPayload + 1;
    static constexpr int probeWaitMs = 100;
    static constexpr int idlePassWaitMs = 25;
    // With no output or no input there is nothing to probe: the lists are
    // read less often, and a device plugged in is still seen within 100 ms.
    static constexpr int emptyPassWaitMs = 100;
    // The longest an amplifier may take to answer a request (one busy
    // storing a preset included). A reply that comes later is not taken as
    // an answer.
    static constexpr int answerLimitMs = 2000;
    // Confirming a pair on an output of the answering input's own device: no
    // reply for replyQuietMs (at most answerLimitMs), then a fresh request
    // whose reply must come within answerLimitMs. On any other output every
    // reply to the requests sent elsewhere is waited out first.
    static constexpr int replyQuietMs = 250;

    // A link on `portSystem` (JuceMidiPortSystem in the product), which must
    // outlive it.
    MidiInterfaceClass (bool enableA, bool enableB, MidiPortSystem& portSystem);
    ~MidiInterfaceClass() override;

    // Takes at most maxRxPackedPayload packed bytes of a frame (896 bytes
    // unpacked); the rest of a longer frame is not read.
    bool Rx (unsigned char& command, void* destination,
             unsigned int capacity, unsigned int& length) override;
    void Tx (const void* data, unsigned long length) override;
    bool TxOnPair (const void* data, unsigned long length, int connectionSerial) override;
    bool IsConnected() const override;
    // False, and nothing sent, while not connected or without the pair's output.
    bool TxToConnectedDevice (unsigned char command, const void* payload,
                              unsigned long length) override;
    bool findDeviceThread (const unsigned char* modelList) override;
    int getDeviceSwSvnNo() const override;
    unsigned char getDeviceModelID() const override;
    int getConnectionSerial() const override;
    bool ConfirmWithAmplifier (int timeoutMs) override;

    // The software number, only if it was read from the amplifier that is
    // connected throughout the call: false while not connected, or when the
    // connection changed meanwhile.
    bool getConnectedSwSvnNo (int& number) const;

    // A message on the input in use: the one being probed or the connected one.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Input handling for raw bytes; what handleIncomingMidiMessage does.
    void handleIncomingBytes (const unsigned char* data, size_t size);

    int getNumQueuedFrames() const;
    // Bytes held by the queued frames.
    size_t getQueuedBytes() const;

    // Receives one line per event of the link, for a support log: the port
    // lists when they change, each probe, each frame received and sent, the
    // pair chosen, disconnections. Called on the discovery thread, the MIDI
    // input thread and whichever thread sends, so it must be thread-safe.
    // Set it before findDeviceThread; without it nothing is traced.
    using Trace = std::function<void (const juce::String&)>;
    void setTrace (Trace traceFunction);

    // A port list as the trace shows it: position, name and identifier.
    static juce::String describePorts (const juce::Array<juce::MidiDeviceInfo>& devices);

private:
    // Tells the link which of its inputs a message came from.
    class InputTap final : public juce::MidiInputCallback
    {
    public:
        InputTap (MidiInterfaceClass& l, int inputId) : id (inputId), link (l) {}

        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            link.handleIncomingFrom (id, message.getRawData(), static_cast<size_t> (message.getRawDataSize()));
        }

        const int id;

    private:
        MidiInterfaceClass& link;
        JUCE_DECLARE_NON_COPYABLE (InputTap)
    };

    // An open input and the callback that tells the link which one it is.
    // The input goes first: once it is deleted its tap is no longer called.
    struct OpenInput
    {
        std::unique_ptr<InputTap> tap;
        std::unique_ptr<MidiPortSystem::Input> input;
    };

    void run() override;

    int getNumberOfinputsAndOutputs();
    bool openOutputDevice (int index);
    bool openInputDevice (int index);
    void closeInputDevice();
    void closeOutputDevice();
    bool isOutputOpen();
    void sendSwRequests (const unsigned char* models, int count);
    bool confirmPair (int inputIndex);
    bool tryPair (int outputIndex, int inputIndex, bool sameDevice);
    bool drainReplies();
    bool waitOutRequestsElsewhere (const juce::String& outputIdentifier);
    void setConnected (int number, unsigned char model, int outputIndex, int inputIndex);
    void setDisconnected (const juce::String& reason);
    juce::String whyPairLost();
    void traceOpenFailure (const juce::String& kind, int index, const juce::MidiDeviceInfo& device);
    void handleIncomingFrom (int inputId, const unsigned char* data, size_t size);
    bool isAcceptedModel (unsigned char model) const;
    void trace (const juce::String& line) const;

    MidiPortSystem& ports;

    int numOutputs = 0;
    int numInputs = 0;
    int prevNumOutputs = 0;
    int prevNumInputs = 0;
    const bool enableB;
    const bool enableA;
    juce::Array<juce::MidiDeviceInfo> outputDevices;   // latest enumeration
    std::unique_ptr<MidiPortSystem::Output> midiOutput; // written on the discovery thread under sendLock
    int outputSerial = 0;   // the connection midiOutput belongs to, 0 for none; guarded by sendLock
    juce::Array<juce::MidiDeviceInfo> inputDevices;    // latest enumeration
    std::unique_ptr<OpenInput> midiInput;               // discovery thread only
    unsigned char modelIdList[maxModelIds] = {};
    std::atomic<unsigned char> deviceModelId { 0 };
    int numModelIds = 0;   // written only while the thread is stopped
    juce::OwnedArray<juce::MidiMessage, juce::CriticalSection> receivedFrames;
    std::atomic<bool> connected { false };
    int outputIndex = 0;
    juce::CriticalSection stateLock;   // taken for every change of `connected`
    std::atomic<int> deviceSwSvnNo { -1 };
    // Sending and replacing the output never overlap.
    juce::CriticalSection sendLock;
    Trace traceFunction;   // set before the thread starts, then only read
    bool enumerated = false;

    // Whose frames count: the input being probed or the connected one (0: none).
    std::atomic<int> activeInputId { 0 };
    int nextInputId = 1;
    // Written by the input callback while a probe or confirmation runs.
    std::atomic<bool> candidateSeen { false };
    std::atomic<unsigned char> candidateModel { 0 };
    std::atomic<juce::uint32> lastReplyTime { 0 };
    std::atomic<bool> confirming { false };
    std::atomic<bool> confirmed { false };
    std::atomic<int> confirmedNumber { -1 };
    std::atomic<int> connectionSerial { 0 };
    // Replies received from the connected amplifier; ConfirmWithAmplifier
    // waits for this to move.
    std::atomic<int> connectedReplies { 0 };
    juce::WaitableEvent replyArrived;
    // Set when the amplifier did not answer on the pair (for that serial).
    std::atomic<int> pairLostSerial { 0 };
    // When a request last went to each output (discovery thread only).
    std::map<juce::String, juce::uint32> requestSentAt;
    juce::StringArray reportedOpenFailures;   // discovery thread only
    juce::String openOutputId;                // discovery thread only

    JUCE_DECLARE_NON_COPYABLE (MidiInterfaceClass)
};
