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
// the connection alike:
// - an output reaches the inputs of its own device;
// - and the inputs a route takes its messages to (PortTopology), where the
//   MIDI system tells its routes;
// - and every input on which its loop check came back (LoopCheck): Midi
//   Through or a soft-thru amplifier on its own input, a cable or a route
//   the system does not show elsewhere; where the system does not tell its
//   routes, an output whose check came back anywhere may reach any input;
// - where nothing is known of an input's device, any output may reach it;
//   where routes are not known, nor of an input our messages come back on.
// An output is known to pass its messages on or not once its loop check had
// time to come back (LinkTiming::loopEchoMs): until then its requests count
// as open for every input. Our own messages coming back are never an answer.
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
    // (-1: not known). For an output, `routed` are the inputs a route takes
    // what it is sent to.
    struct PortDevice
    {
        int key;
        int device;
        std::vector<int> routed {};
        bool leaves = false;   // a route takes what it is sent to a port not listed
    };

    // A reply as it was matched.
    struct Reply
    {
        int sequence;
        int inputKey;
        int request;   // the request it answers; 0 for none
        double time;
    };

    // The requests that could have brought a reply: sent before it, within
    // their window, able to reach its input. Direct ones went out on the
    // input's own device (isDirect); indirect ones by way of a loop or route
    // (one of the input's own device counts as both when a route also leads
    // back to it).
    struct Explanation
    {
        int direct = 0;
        int indirect = 0;
        int unknown = 0;   // nothing is known of the input's device
        // False while an output asked before the reply may yet turn out to
        // pass its messages on (its loop check has not had time to come
        // back): then ask again at `settledAtMs`.
        bool settled = true;
        double settledAtMs = 0.0;
        // The indirect ones: requests that may have brought it by way of a
        // loop or route from another device.
        std::vector<int> indirectRequests;

        // Nothing but its own request could have brought it: the pair.
        bool isOnlyItsRequest() const noexcept { return settled && direct == 1 && indirect == 0 && unknown == 0; }
    };

    explicit RequestLedger (double answerLimitMs = LinkTiming::answerLimitMs,
                            double loopEchoMs = LinkTiming::loopEchoMs);

    // The ports held now. What is known of ports no longer held is kept while
    // their requests are. Without `routesKnown` (a system that cannot tell
    // its routes), an output whose messages come back anywhere may be
    // relaying them from elsewhere, so no reply to it is its device's own.
    void setPorts (const std::vector<PortDevice>& outputs, const std::vector<PortDevice>& inputs,
                   bool routesKnown = true);

    // A loop check goes out on `outputKey` (the first one counts).
    void addLoopCheck (int outputKey, double nowMs);
    // It came back on `inputKey`. True the first time.
    bool addLoopEcho (int outputKey, int inputKey);
    // Our own request, preset, toggle or upload frame came back on
    // `inputKey`: something passes on what it is sent. True the first time.
    bool addEcho (int inputKey);
    bool isEchoing (int inputKey) const;
    // How likely an input is to pass on others' messages rather than be an
    // amplifier's: 0 nothing of ours comes back there; 1 only what its own
    // device is sent (Midi Through, soft-thru); 2 what other devices are
    // sent too (a route or cable into it).
    int echoRank (int inputKey) const;
    // Passes what it is sent on to another device's input.
    bool isRelay (int outputKey) const;
    // One device, with no route out of sight (nor, where routes are not
    // known, any sign that it passes on what it is sent): a reply there to a
    // request on it may be the device's own answer.
    bool isDirect (int outputKey, int inputKey) const;

    // Returns the request's number, greater than 0.
    int addRequest (int outputKey, double nowMs);
    // Returns the number of the request this reply answers; 0 for none.
    int addReply (int inputKey, double nowMs);

    // True when a reply on `inputKey` answered request `request`.
    bool isAnswered (int request, int inputKey) const;
    // The output a kept request went out on; 0 for none.
    int outputOf (int request) const;
    // When it went out; negative for a request no longer kept.
    double sentAt (int request) const;

    // Until when a reply on `inputKey` may still answer `request`: the answer
    // limit after it was sent, and the echo time twice more where it passes
    // a loop or route. Negative for a request no longer kept.
    double closesAt (int request, int inputKey) const;

    // When a fresh request can go out so that the next reply on `inputKey`
    // is the only one that can be its answer: `nowMs` when every request
    // that could reach that input has its answer. While one has not, its
    // answer may still come; and since which of the requests sent close
    // together each reply answered is not known, the time is then when the
    // longest window after it closes.
    double openUntil (int inputKey, double nowMs) const;

    // Reply `sequence` as of `nowMs`; nothing for a reply no longer kept or
    // that answered no request.
    Explanation explain (int sequence, double nowMs) const;

    // When the latest request on `outputKey` was sent; negative for none.
    double lastRequestTime (int outputKey) const;

    // The replies recorded after `sequence`, oldest first; returns the
    // sequence of the latest one (0 before the first).
    int repliesSince (int sequence, std::vector<Reply>& found) const;

    double getAnswerLimitMs() const noexcept { return answerLimitMs; }

private:
    struct Request
    {
        int id;
        int outputKey;
        double time;
        std::vector<int> answeredOn;   // the inputs whose reply it took
    };

    struct OutputInfo
    {
        int device = -1;
        std::vector<int> routed;
        bool leaves = false;
        std::set<int> echoesOn;        // inputs its loop check came back on
        double checkedAtMs = -1.0;     // its first loop check or request
    };

    // With the lock held.
    bool reaches (int outputKey, int inputKey) const;
    bool direct (int outputKey, int inputKey) const;
    bool relays (int outputKey) const;
    bool maybePassesOn (int outputKey, double nowMs) const;
    double windowOf (const Request& r, int inputKey) const;
    void forgetOld (double nowMs);

    const double answerLimitMs;
    const double loopEchoMs;
    mutable juce::CriticalSection lock;
    std::vector<Request> requests;   // in time order
    std::vector<Reply> replies;      // in the order received
    std::map<int, OutputInfo> outputInfo;
    std::map<int, int> inputDevice;
    std::set<int> echoingInputs;
    bool routesKnown = true;
    int nextRequest = 1;
    int nextReply = 1;

    JUCE_DECLARE_NON_COPYABLE (RequestLedger)
};
