// Voxmark Updater - how the link finds the amplifier's pair of ports.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/RequestLedger.h"

#include <juce_core/juce_core.h>

#include <vector>

// The search in rounds. Every output is asked for the software number, at
// most once per LinkTiming::requestRepeatMs (an output that relays our
// messages, once per LinkTiming::relayRepeatMs), while every input is heard;
// a reply on an input makes it the candidate. Its pair is then confirmed with
// a fresh request, which must be answered on that input (RequestLedger). The
// fresh request goes out only once no other request that could reach the
// input is open, so that its answer can be told apart from theirs.
//
// - The outputs of the input's own device come first (the port that is both
//   output and input first), then every other output in list order, those
//   that relay our messages last.
// - An input on which our own messages come back is a loop, not an
//   amplifier: it becomes the candidate only when no other input has
//   answered for a whole answer limit, and the pair is then said to be
//   through a loop or route.
//
// A route from another output to the amplifier never makes that output the
// pair while the amplifier's own output answers, and a late reply never
// pairs its input with a port of another device. A candidate whose port
// goes is dropped at once.
//
// No thread, no sleep: the caller reads the lists, hands them over with
// setPorts, calls step with the time, sends what it asks for, and calls
// step again when a reply comes or at the time it names.
class PairSearch
{
public:
    struct Port
    {
        int key;          // the open handle's (PortHandles)
        int index;        // position in the port list, for the trace
        int device;       // ports with the same number belong to one device; -1: not known
        juce::String identifier;
    };

    struct Ask
    {
        int outputKey;
        int request;           // the ledger's number
        int modelFromInput;    // 0: every accepted model; else the model that input's reply named
    };

    struct Step
    {
        std::vector<Ask> asks;        // send these now
        int pairOutput = 0;           // both set: the pair is confirmed
        int pairInput = 0;
        bool throughLoop = false;     // the pair's input is a loop
        double wakeAtMs = 0.0;        // call step again by then at the latest
        juce::StringArray notes;      // for the trace
    };

    explicit PairSearch (RequestLedger& requestLedger) : ledger (requestLedger) {}

    // The ports held open now, in list order; also tells the ledger.
    void setPorts (std::vector<Port> outputs, std::vector<Port> inputs);
    Step step (double nowMs);

    // Forgets the candidate and every reply heard so far; the next step asks
    // whatever is due.
    void restart();

    bool isConfirming() const noexcept { return candidateInput != 0; }

private:
    struct Heard
    {
        int inputKey;
        double atMs;
    };

    void listen (double nowMs);
    void noteLoops (Step& step);
    void searching (double nowMs, Step& step);
    void confirming (double nowMs, Step& step);
    void beginConfirming (int inputKey, bool throughLoop, Step& step);
    void dropCandidate();
    void nextCandidateOutput (Step& step);
    const Port* findOutput (int key) const;
    const Port* findInput (int key) const;
    int outputIndex (int key) const;
    int inputIndex (int key) const;

    RequestLedger& ledger;
    std::vector<Port> outputs, inputs;
    int repliesSeen = 0;
    std::vector<Heard> heard;         // inputs that answered since the restart, first answer first
    std::vector<int> loopsNoted;

    // The pair being confirmed.
    int candidateInput = 0;
    bool candidateThroughLoop = false;
    std::vector<int> order;       // output keys, own device first
    size_t ownDevice = 0;         // how many of `order` are the input's own device's
    size_t current = 0;
    int request = 0;              // the fresh request on order[current], 0 before it is sent
    double deadline = 0.0;
};
