// Voxmark Updater - the device link over MIDI, with its discovery thread.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/InterfaceBaseClass.h"
#include "link/LinkTiming.h"
#include "link/MidiPortSystem.h"
#include "link/PairConnection.h"
#include "link/PairSearch.h"
#include "link/PortHandles.h"
#include "link/PortLists.h"
#include "link/ReceivedFrames.h"
#include "link/RequestLedger.h"

#include <atomic>
#include <functional>
#include <mutex>

// Finds the amplifier among all MIDI outputs and inputs by sending
// software-number requests (PairSearch), keeps the pair of ports that
// answered (PairConnection), and takes a change of the device counts, or a
// port of the pair that went, as a disconnection. What it claims rests on
// the amplifier's answers, each counted only for the request it answers
// (RequestLedger).
//
// Threads: the message thread constructs, starts, polls and destroys; the
// "Interface Thread" reads the lists, opens and closes ports, and searches;
// the MIDI input thread delivers frames; the upload thread calls
// getDeviceModelID, TxOnPair and ConfirmWithAmplifier.
class MidiInterfaceClass : public InterfaceBaseClass,
                           public juce::MidiInputCallback,
                           public juce::Thread
{
public:
    static constexpr int maxModelIds = 20;
    static constexpr int maxQueuedFrames = ReceivedFrames::maxFrames;
    static constexpr unsigned long maxTxPayload = 1023;
    static constexpr int maxRxPackedPayload = ReceivedFrames::maxPackedPayload;
    static constexpr int maxQueuedFrameSize = ReceivedFrames::maxFrameSize;

    // A link on `portSystem` (JuceMidiPortSystem in the product), which must
    // outlive it.
    MidiInterfaceClass (bool enableA, bool enableB, MidiPortSystem& portSystem);
    ~MidiInterfaceClass() override;

    // Takes at most maxRxPackedPayload packed bytes of a frame (896 bytes
    // unpacked); the rest of a longer frame is not read.
    bool Rx (unsigned char& command, void* destination,
             unsigned int capacity, unsigned int& length) override;
    // Sends on the pair's output while there is one.
    void Tx (const void* data, unsigned long length) override;
    bool TxOnPair (const void* data, unsigned long length, int connectionSerial) override;
    bool IsConnected() const override;
    // False, and nothing sent, while not connected.
    bool TxToConnectedDevice (unsigned char command, const void* payload,
                              unsigned long length) override;
    bool findDeviceThread (const unsigned char* modelList) override;
    int getDeviceSwSvnNo() const override;
    unsigned char getDeviceModelID() const override;
    int getConnectionSerial() const override;
    // True only when the request it sends is the one answered.
    bool ConfirmWithAmplifier (int timeoutMs) override;

    // The software number, only if it was read from the amplifier that is
    // connected throughout the call: false while not connected, or when the
    // connection changed meanwhile.
    bool getConnectedSwSvnNo (int& number) const;

    // A message on the connected input.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Input handling for raw bytes; what handleIncomingMidiMessage does.
    void handleIncomingBytes (const unsigned char* data, size_t size);

    int getNumQueuedFrames() const;
    // Bytes held by the queued frames.
    size_t getQueuedBytes() const;

    // Receives one line per event of the link, for a support log: the port
    // lists when they change, each round, each frame received and sent, the
    // pair chosen, disconnections. Called on the discovery thread, the MIDI
    // input thread and whichever thread sends, so it must be thread-safe.
    // Set it before findDeviceThread; without it nothing is traced.
    using Trace = std::function<void (const juce::String&)>;
    void setTrace (Trace traceFunction);

    // Searches only the ports whose name contains `text`, ignoring case (the
    // command line's --port). Set before findDeviceThread.
    void setPortFilter (const juce::String& text);

    // What the search knows, for the user. Any thread.
    struct SearchState
    {
        juce::String unavailable;               // why no MIDI system can be used; empty while it works
        bool listed = false;                    // the lists have been read
        int outputs = 0, inputs = 0;            // listed, of the filter's
        int allOutputs = 0, allInputs = 0;      // listed, every port
        juce::String refusedPort, refusedWhy;   // a listed port that does not open, and the system's reason

        bool operator== (const SearchState& o) const
        {
            return unavailable == o.unavailable && listed == o.listed && outputs == o.outputs && inputs == o.inputs
                   && allOutputs == o.allOutputs && allInputs == o.allInputs && refusedPort == o.refusedPort
                   && refusedWhy == o.refusedWhy;
        }
        bool operator!= (const SearchState& o) const { return ! operator== (o); }
    };
    // A change of it sends a change message, as a connection made or lost does.
    SearchState getSearchState() const;

    // A port list as the trace shows it: position, name and identifier.
    static juce::String describePorts (const juce::Array<juce::MidiDeviceInfo>& devices);

private:
    void run() override;

    void searchStep();
    void sendRequests (const PairSearch::Ask& ask);
    void updateSearchPorts();
    void setConnected (int outputKey, int inputKey, bool throughLoop);
    void setDisconnected (const juce::String& reason);
    juce::String whyPairLost();
    void updateSearchState (const std::function<void (SearchState&)>& change);
    void traceOpenFailure (const juce::String& kind, int index, const juce::MidiDeviceInfo& device,
                           const juce::String& why);
    void handleIncomingFrom (int inputKey, PortHandles::Tap* tap, const unsigned char* data, size_t size);
    bool isAcceptedModel (unsigned char model) const;
    void trace (const juce::String& line) const;
    static double now();

    MidiPortSystem& ports;
    const bool enableB;
    const bool enableA;
    // Tells our loop checks from anyone else's identity replies.
    const int loopCheckTag;
    unsigned char modelIdList[maxModelIds] = {};
    int numModelIds = 0;   // written only while the thread is stopped
    Trace traceFunction;   // set before the thread starts, then only read

    RequestLedger ledger;
    PairConnection connection;
    ReceivedFrames receivedFrames;
    // Whose frames count while connected: the pair's input (0: none).
    std::atomic<int> activeInputKey { 0 };
    // Woken by each reply, for ConfirmWithAmplifier.
    juce::WaitableEvent replyArrived;
    // Set when the amplifier did not answer on the pair (for that serial).
    std::atomic<int> pairLostSerial { 0 };
    mutable std::mutex searchStateLock;
    SearchState searchState;

    // Discovery thread only. The handles go first: once they are closed no
    // input calls back.
    PortLists lists { ports };
    PairSearch search { ledger };
    juce::StringArray reportedOpenFailures;
    PortHandles handles;

    JUCE_DECLARE_NON_COPYABLE (MidiInterfaceClass)
};
