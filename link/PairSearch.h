// Voxmark Updater - how the link finds the amplifier's pair of ports.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/RequestLedger.h"

#include <juce_core/juce_core.h>

#include <vector>

// The search in rounds. Every output is asked for the software number, at
// most once per LinkTiming::requestRepeatMs, while every input is heard; a
// reply on an input makes it the candidate. Its pair is then confirmed with
// a fresh request, which must be answered (RequestLedger) on that input:
//
// - First the outputs of the input's own device (the port that is both
//   output and input first). Only their requests can reach the input, so
//   the answer is known as soon as it comes: the search costs one round
//   whatever the number of ports.
// - Without such an output, or when none answers, every other output in
//   list order; any request could then reach the input, so the fresh one is
//   sent only once every older request has been answered or has expired.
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
        double wakeAtMs = 0.0;        // call step again by then at the latest
        juce::StringArray notes;      // for the trace
    };

    explicit PairSearch (RequestLedger& requestLedger) : ledger (requestLedger) {}

    // The ports held open now, in list order.
    void setPorts (std::vector<Port> outputs, std::vector<Port> inputs);
    Step step (double nowMs);

    // Forgets the candidate; the next step asks whatever is due.
    void restart();

    bool isConfirming() const noexcept { return candidateInput != 0; }

private:
    void searching (double nowMs, Step& step);
    void confirming (double nowMs, Step& step);
    void beginConfirming (int inputKey, Step& step);
    void nextCandidateOutput (Step& step);
    RequestLedger::Reach reachOfCandidate() const;
    const Port* findOutput (int key) const;
    const Port* findInput (int key) const;
    int outputIndex (int key) const;
    int inputIndex (int key) const;

    RequestLedger& ledger;
    std::vector<Port> outputs, inputs;
    int repliesSeen = 0;

    // The pair being confirmed.
    int candidateInput = 0;
    std::vector<int> order;       // output keys, own device first
    size_t ownDevice = 0;         // how many of `order` are the input's own device's
    size_t current = 0;
    int request = 0;              // the fresh request on order[current], 0 before it is sent
    double deadline = 0.0;
};
