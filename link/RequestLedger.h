// Voxmark Updater - which software-number request each reply answers.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/LinkTiming.h"

#include <juce_core/juce_core.h>

#include <vector>

// Records every software-number request the link sends, per output, and
// every reply, per input, with their times. An amplifier answers its
// requests in order, so a reply on an input answers the oldest request that
// is still open and could have reached that input: sent before the reply, at
// most the answer limit before it, and not answered by an earlier reply.
// Which outputs could reach an input is the asker's knowledge; each question
// names them.
//
// Outputs and inputs are keys of open port handles, never reused, so a port
// that went and came back under its identifier starts with no history.
//
// Thread-safe: requests are recorded by whichever thread sends, replies by
// the MIDI input thread, questions by any thread. Times are milliseconds on
// one clock, supplied by the caller.
class RequestLedger
{
public:
    // The outputs whose requests could reach an input.
    struct Reach
    {
        static Reach anyOutput() { return { true, {} }; }
        static Reach only (std::vector<int> outputs) { return { false, std::move (outputs) }; }

        bool contains (int outputKey) const;

        bool any = false;
        std::vector<int> outputs;
    };

    explicit RequestLedger (double answerLimitMs = LinkTiming::answerLimitMs);

    // Returns the request's number, greater than 0.
    int addRequest (int outputKey, double nowMs);
    void addReply (int inputKey, double nowMs);

    // True when a reply on `inputKey` answered request `request`, counting
    // the requests of the outputs in `reach` as the ones that could reach it.
    bool isAnswered (int request, int inputKey, const Reach& reach) const;

    // When every request of an output in `reach` that could still take a
    // reply on `inputKey` will be closed: `nowMs` when none is open.
    double openUntil (int inputKey, const Reach& reach, double nowMs) const;

    // When the latest request on `outputKey` was sent; negative for none.
    double lastRequestTime (int outputKey) const;

    // The inputs of the replies recorded after `sequence`, oldest first;
    // returns the sequence of the latest one (0 before the first).
    int repliesSince (int sequence, std::vector<int>& inputKeys) const;

    double getAnswerLimitMs() const noexcept { return answerLimitMs; }

private:
    struct Request { int id; int outputKey; double time; };
    struct Reply   { int sequence; int inputKey; double time; };

    // For each recorded request whether a reply on `inputKey` answered it;
    // called with the lock held.
    std::vector<bool> match (int inputKey, const Reach& reach) const;
    void forgetOld (double nowMs);   // with the lock held

    const double answerLimitMs;
    mutable juce::CriticalSection lock;
    std::vector<Request> requests;   // in the order sent
    std::vector<Reply> replies;      // in the order received
    int nextRequest = 1;
    int nextReply = 1;

    JUCE_DECLARE_NON_COPYABLE (RequestLedger)
};
