// Voxmark Updater - how the link finds the amplifier's pair of ports.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/RequestLedger.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

// The search in rounds. Every output is asked for the software number, at
// most once per LinkTiming::requestRepeatMs (an output that passes its
// messages on to another device, once per LinkTiming::relayRepeatMs), while
// every input is heard. Before its first request an output gets a loop
// check (LoopCheck), so that the ledger learns where its messages come back.
//
// A reply on an input that only a request on the input's own device could
// have brought, with that request the only one that could have reached the
// input, is that request's answer: the pair is chosen at once
// (RequestLedger::explain). Otherwise the input becomes the candidate, and
// its pair is confirmed with a fresh request, which must be answered on that
// input. The fresh request goes out only once no other request that could
// reach the input is open, so that its answer can be told apart from theirs.
//
// - The outputs of the input's own device come first (the port that is both
//   output and input first), then every other output in list order, those
//   that pass their messages on last.
// - A reply that loops or routes may also have brought (Midi Through hearing
//   the amplifier through a route) waits the echo time for a better one; a
//   reply that only loops or routes can have brought waits a whole answer
//   limit, and the pair is then said to be through a loop or route.
//
// A route from another output to the amplifier never makes that output the
// pair while the amplifier's own output answers, and a late reply never
// pairs its input with a port of another device. A candidate whose port
// goes is dropped at once.
//
// No thread, no sleep: the caller reads the lists, hands them over with
// setPorts, calls step with the time, sends what it asks for, and calls
// step again when a reply or an echo comes or at the time it names.
class PairSearch
{
public:
    struct Port
    {
        int key;          // the open handle's (PortHandles)
        int index;        // position in the port list, for the trace
        int device;       // ports with the same number belong to one device; -1: not known
        juce::String identifier;
        std::vector<int> routed {};   // an output's: the input keys a route takes what it is sent to
        bool leaves = false;          // an output's: a route takes it to a port not listed
    };

    struct Ask
    {
        int outputKey;
        int request;           // the ledger's number
        int modelFromInput;    // 0: every accepted model; else the model that input's reply named
        bool loopCheckFirst = false;   // the output's first: a loop check goes out before it
    };

    struct Step
    {
        std::vector<Ask> asks;        // send these now
        int pairOutput = 0;           // both set: the pair is confirmed
        int pairInput = 0;
        int pairRequest = 0;          // the request whose answer chose it
        bool throughLoop = false;     // the pair's input is a loop
        double wakeAtMs = 0.0;        // call step again by then at the latest
        juce::StringArray notes;      // for the trace
    };

    explicit PairSearch (RequestLedger& requestLedger) : ledger (requestLedger) {}

    // The ports held open now, in list order, numbered by PortTopology; also
    // tells the ledger.
    // `routesKnown`: the system told its routes (PortTopology).
    void setPorts (std::vector<Port> outputs, std::vector<Port> inputs, bool routesKnown = true);
    Step step (double nowMs);

    // Forgets the candidate and every reply heard so far; the next step asks
    // whatever is due.
    void restart();

    bool isConfirming() const noexcept { return candidateInput != 0; }

private:
    struct Heard
    {
        RequestLedger::Reply reply;
        double atMs;     // when the search heard it
    };

    void listen (double nowMs);
    void noteLoops (Step& step);
    void searching (double nowMs, Step& step);
    void askDue (double nowMs, Step& step, bool onlyUnheard);
    void confirming (double nowMs, Step& step);
    void beginConfirming (int inputKey, bool throughLoop, Step& step);
    void choose (int outputKey, int inputKey, int answered, bool throughLoop, Step& step);
    void dropCandidate();
    static bool isClean (const RequestLedger::Explanation& e);
    bool passesOnLess (const Heard& a, const Heard& b) const;
    double stillAnswerable (const Heard& h, double nowMs) const;
    void nextCandidateOutput (Step& step);
    const Port* findOutput (int key) const;
    const Port* findInput (int key) const;
    int outputIndex (int key) const;
    int inputIndex (int key) const;

    RequestLedger& ledger;
    std::vector<Port> outputs, inputs;
    int repliesSeen = 0;
    std::vector<Heard> heard;         // answers since the restart, in order
    std::vector<int> loopsNoted;
    std::map<int, double> firstAsked;  // output key -> when it had its loop check and first request
    std::map<int, double> inputHeldSince;   // input key -> the first step that had it
    double heldSince (int inputKey) const;

    // The pair being confirmed.
    int candidateInput = 0;
    bool candidateThroughLoop = false;
    bool candidateClean = false;  // only its own device can have given its answer
    std::vector<int> order;       // output keys, own device first
    size_t ownDevice = 0;         // how many of `order` are the input's own device's
    size_t current = 0;
    int request = 0;              // the fresh request on order[current], 0 before it is sent
    double deadline = 0.0;
};
