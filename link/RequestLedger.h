// Voxmark Updater - which software-number request each reply answers.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/LinkTiming.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <vector>

// Records every software-number request the link sends, per output, and
// matches each reply, once, when it arrives: an amplifier answers its
// requests in order, so a reply on an input answers the oldest request that
// is still open on that input and could have reached it (sent before the
// reply, at most the answer limit before it). The match is kept: forgetting
// old history never reopens an answered request, and no reply answers two.
//
// Which outputs can reach an input is known here, once, for the search and
// the connection alike, and learned from what was seen:
// - an output reaches the inputs of its own device;
// - an input on which our own messages come back is a loop (Midi Through, a
//   user's route, a patchbay loop): any output may reach it;
// - an output of a loop's device relays whatever it is sent to whoever
//   listens to it, the amplifier too: it may reach any input;
// - where nothing is known of a port's device, any output may reach it.
// An output asked for the first time is not known to relay or not until our
// messages had time to come back (LinkTiming::loopEchoMs): until then its
// requests count as open for every input.
//
// Outputs and inputs are keys of open port handles, never reused, so a port
// that went and came back under its identifier starts with no history.
//
// Thread-safe: requests are recorded by whichever thread sends, replies and
// echoes by the MIDI input thread, questions by any thread. Times are
// milliseconds on one clock, supplied by the caller.
class RequestLedger
{
public:
    // A port held now; ports with the same device number are one device
    // (-1: not known).
    struct PortDevice
    {
        int key;
        int device;
    };

    explicit RequestLedger (double answerLimitMs = LinkTiming::answerLimitMs,
                            double loopEchoMs = LinkTiming::loopEchoMs);

    // The ports held now. What is known of ports no longer held is kept while
    // their requests are.
    void setPorts (const std::vector<PortDevice>& outputs, const std::vector<PortDevice>& inputs);

    // Our own message came back on `inputKey`. True the first time.
    bool addEcho (int inputKey);
    bool isLoop (int inputKey) const;
    bool isRelay (int outputKey) const;
    bool mayReach (int outputKey, int inputKey) const;

    // Returns the request's number, greater than 0.
    int addRequest (int outputKey, double nowMs);
    // Returns the number of the request this reply answers; 0 for none.
    int addReply (int inputKey, double nowMs);

    // True when a reply on `inputKey` answered request `request`.
    bool isAnswered (int request, int inputKey) const;

    // Until when a reply on `inputKey` may still answer `request`: the answer
    // limit after it was sent, and the echo time more for each loop it
    // passes (a relaying output, a loop input). Negative for a request no
    // longer kept.
    double closesAt (int request, int inputKey) const;

    // When a fresh request can go out so that the next reply on `inputKey`
    // is the only one that can be its answer: `nowMs` when every request
    // that could reach that input has its answer. While one has not, its
    // answer may still come; and since which of the requests sent close
    // together each reply answered is not known, the time is then when the
    // longest window after it closes.
    double openUntil (int inputKey, double nowMs) const;

    // When the latest request on `outputKey` was sent; negative for none.
    double lastRequestTime (int outputKey) const;

    // The inputs of the replies recorded after `sequence`, oldest first;
    // returns the sequence of the latest one (0 before the first).
    int repliesSince (int sequence, std::vector<int>& inputKeys) const;

    double getAnswerLimitMs() const noexcept { return answerLimitMs; }

private:
    struct Request
    {
        int id;
        int outputKey;
        double time;
        std::vector<int> answeredOn;   // the inputs whose reply it took
    };

    struct Reply
    {
        int sequence;
        int inputKey;
        double time;
    };

    struct OutputInfo
    {
        int device = -1;
        double firstAskedMs = -1.0;
    };

    // With the lock held.
    bool reaches (int outputKey, int inputKey) const;
    bool relays (int outputKey) const;
    bool maybeRelays (int outputKey, double nowMs) const;
    double windowOf (const Request& r, int inputKey) const;
    void forgetOld (double nowMs);

    const double answerLimitMs;
    const double loopEchoMs;
    mutable juce::CriticalSection lock;
    std::vector<Request> requests;   // in time order
    std::vector<Reply> replies;      // in the order received
    std::map<int, OutputInfo> outputInfo;
    std::map<int, int> inputDevice;
    std::set<int> loopInputs;
    int nextRequest = 1;
    int nextReply = 1;

    JUCE_DECLARE_NON_COPYABLE (RequestLedger)
};
