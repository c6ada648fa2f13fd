// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PairSearch.h"

#include "link/LinkTiming.h"

#include <algorithm>

// Turns the replies recorded in the ledger into a confirmed pair of ports, a little further on
// each step. A step first takes in new replies and loops, then moves the candidate on; without one
// it looks for a candidate among the inputs heard, or else asks the outputs that are due. The
// candidate's outputs are tried one at a time, in an order fixed when it was chosen. Nothing is
// sent here: each request is entered in the ledger and handed back in the Step. Ports are looked
// up by key on every step, so setPorts may take a candidate's ports away between steps.
void PairSearch::setPorts (std::vector<Port> newOutputs, std::vector<Port> newInputs)
{
    outputs = std::move (newOutputs);
    inputs = std::move (newInputs);

    // A port that is both output and input is one device, whatever else is
    // known of devices.
    std::vector<RequestLedger::PortDevice> outs, ins;
    for (const auto& p : outputs)
        outs.push_back ({ p.key, p.device });
    for (const auto& p : inputs)
    {
        int device = p.device;
        // Fills in a device number only where the input has none: an input with device -1 that
        // shares its identifier with an output of device 3 reaches the ledger as 3. `inputs`
        // itself keeps the -1, which is why beginConfirming compares identifiers as well.
        for (const auto& out : outputs)
            if (device < 0 && out.identifier == p.identifier)
                device = out.device;
        ins.push_back ({ p.key, device });
    }
    ledger.setPorts (outs, ins);
}

// `loopsNoted` is kept, so a loop already reported is not reported again. `current` and `deadline`
// may stay stale: both are set anew before they are next read.
void PairSearch::restart()
{
    candidateInput = 0;
    candidateThroughLoop = false;
    order.clear();
    request = 0;
    heard.clear();
    // Replies before now are not a new candidate.
    std::vector<int> ignored;
    repliesSeen = ledger.repliesSince (repliesSeen, ignored);
}

PairSearch::Step PairSearch::step (double nowMs)
{
    Step s;
    s.wakeAtMs = nowMs + LinkTiming::roundListenMs;

    listen (nowMs);
    noteLoops (s);

    if (candidateInput != 0)
        confirming (nowMs, s);

    // A candidate given up just now makes way for the search in the same step. The test of
    // pairInput keeps a step that confirmed a pair, which also clears the candidate, from asking
    // for more.
    if (candidateInput == 0 && s.pairInput == 0)
        searching (nowMs, s);

    return s;
}

// Keeps one entry per input with the time of the step that first saw its answer, so the front of
// `heard` is the earliest, as searching() relies on. Replies on unlisted inputs are passed over
// but still count as seen.
void PairSearch::listen (double nowMs)
{
    std::vector<int> replied;
    repliesSeen = ledger.repliesSince (repliesSeen, replied);
    for (const int inputKey : replied)
        if (findInput (inputKey) != nullptr
            && std::none_of (heard.begin(), heard.end(), [&] (const Heard& h) { return h.inputKey == inputKey; }))
            heard.push_back ({ inputKey, nowMs });

    heard.erase (std::remove_if (heard.begin(), heard.end(),
                                 [this] (const Heard& h) { return findInput (h.inputKey) == nullptr; }),
                 heard.end());
}

void PairSearch::noteLoops (Step& s)
{
    loopsNoted.erase (std::remove_if (loopsNoted.begin(), loopsNoted.end(),
                                      [this] (int key) { return findInput (key) == nullptr; }),
                      loopsNoted.end());
    for (const auto& in : inputs)
        if (ledger.isLoop (in.key) && std::find (loopsNoted.begin(), loopsNoted.end(), in.key) == loopsNoted.end())
        {
            loopsNoted.push_back (in.key);
            s.notes.add ("our own messages come back on input " + juce::String (in.index)
                         + ": a loop or route, not an amplifier");
        }
}

void PairSearch::searching (double nowMs, Step& s)
{
    // A reply on an input that is not a loop makes it the candidate.
    for (const auto& h : heard)
        if (! ledger.isLoop (h.inputKey))
        {
            beginConfirming (h.inputKey, false, s);
            confirming (nowMs, s);
            return;
        }

    // Only loops answered: the first is the candidate once nothing else has
    // answered for a whole answer limit.
    if (! heard.empty())
    {
        const auto& first = heard.front();
        // With an answer limit of 300 ms, a loop first heard at 1000 becomes the candidate at
        // 1300. Until then the rounds below go on, giving another input the chance to answer.
        if (nowMs >= first.atMs + ledger.getAnswerLimitMs())
        {
            beginConfirming (first.inputKey, true, s);
            confirming (nowMs, s);
            return;
        }
        s.wakeAtMs = std::min (s.wakeAtMs, first.atMs + ledger.getAnswerLimitMs());
    }

    // A round: each output whose last request can no longer be answered.
    juce::StringArray asked;
    for (const auto& out : outputs)
    {
        const double repeatMs = ledger.isRelay (out.key) ? LinkTiming::relayRepeatMs : LinkTiming::requestRepeatMs;
        const double last = ledger.lastRequestTime (out.key);
        // A negative time makes the output due at once. With a repeat of 500 ms and a last request
        // at 1000, a step at 1200 skips the output and wakes by 1500, when it is asked again.
        if (last >= 0.0 && nowMs - last < repeatMs)
        {
            s.wakeAtMs = std::min (s.wakeAtMs, last + repeatMs);
            continue;
        }
        s.asks.push_back ({ out.key, ledger.addRequest (out.key, nowMs), 0 });
        asked.add (juce::String (outputIndex (out.key)));
    }

    if (! asked.isEmpty())
    {
        juce::StringArray listening;
        for (const auto& in : inputs)
            listening.add (juce::String (inputIndex (in.key)));
        s.notes.add ("round: requests on outputs " + asked.joinIntoString (", ") + "; listening on inputs "
                     + (listening.isEmpty() ? juce::String ("none") : listening.joinIntoString (", ")));
    }
}

// The input must be listed, as `in` is used unchecked; listen() has dropped the unlisted ones
// earlier in the same step.
void PairSearch::beginConfirming (int inputKey, bool throughLoop, Step& s)
{
    candidateInput = inputKey;
    candidateThroughLoop = throughLoop;
    const auto* in = findInput (inputKey);

    // The input's own device first, the port that is both output and input
    // before its other outputs; then every other output in list order, those
    // that relay our messages last.
    order.clear();
    for (const auto& out : outputs)
        if (out.identifier == in->identifier)
            order.push_back (out.key);
    // Two ports of unknown device (-1) must not pass for one device. For input B of device 2 and
    // outputs A (device 1, a relay), B and C (device 2) and D (unknown), the order becomes B, C,
    // D, A and ownDevice 2.
    for (const auto& out : outputs)
        if (in->device >= 0 && out.device == in->device && out.identifier != in->identifier)
            order.push_back (out.key);
    ownDevice = order.size();
    const auto isOrdered = [this] (int key) { return std::find (order.begin(), order.end(), key) != order.end(); };
    for (const bool relays : { false, true })
        for (const auto& out : outputs)
            if (! isOrdered (out.key) && ledger.isRelay (out.key) == relays)
                order.push_back (out.key);

    current = 0;
    request = 0;
    s.notes.add ("answer on input " + juce::String (inputIndex (inputKey))
                 + (throughLoop ? " (a loop or route), as no other input answered" : juce::String()));
}

void PairSearch::dropCandidate()
{
    candidateInput = 0;
    candidateThroughLoop = false;
    order.clear();
    request = 0;
}

void PairSearch::nextCandidateOutput (Step& s)
{
    ++current;
    request = 0;
    if (current >= order.size())
    {
        s.notes.add ("no output answered on input " + juce::String (inputIndex (candidateInput)));
        const int input = candidateInput;
        // Without this the old reply would make the same input the candidate again; now it takes a
        // new one.
        heard.erase (std::remove_if (heard.begin(), heard.end(), [input] (const Heard& h) { return h.inputKey == input; }),
                     heard.end());
        dropCandidate();
    }
}

// Goes round the loop only to pass to the next output without waiting; it returns as soon as a
// request is out or a time must be awaited.
void PairSearch::confirming (double nowMs, Step& s)
{
    while (candidateInput != 0)
    {
        if (findInput (candidateInput) == nullptr)
        {
            s.notes.add ("the candidate input has gone");
            dropCandidate();
            return;
        }

        // Our own messages came back on it since it answered: a loop, which
        // waits until no other input answers.
        if (request == 0 && ! candidateThroughLoop && ledger.isLoop (candidateInput))
        {
            dropCandidate();
            return;
        }

        const int outputKey = order[current];
        if (findOutput (outputKey) == nullptr)
        {
            if (request != 0)
                s.notes.add ("the candidate output has gone");
            nextCandidateOutput (s);
            continue;
        }

        if (request == 0)
        {
            // An older request could take the fresh one's answer: wait until
            // none that could reach the input is open.
            const double until = ledger.openUntil (candidateInput, nowMs);
            // No round runs while there is a candidate, so this search adds no request that would
            // prolong the wait.
            if (until > nowMs)
            {
                s.wakeAtMs = until;
                return;
            }
            request = ledger.addRequest (outputKey, nowMs);
            deadline = ledger.closesAt (request, candidateInput);
            s.asks.push_back ({ outputKey, request, candidateInput });
            s.notes.add ("confirming: output " + juce::String (outputIndex (outputKey)) + ", input "
                         + juce::String (inputIndex (candidateInput)) + (current < ownDevice ? ", one device" : ""));
            s.wakeAtMs = deadline;
            return;
        }

        // Looked up before the deadline, so that a step that runs late still finds an answer the
        // ledger has accepted.
        if (ledger.isAnswered (request, candidateInput))
        {
            s.pairOutput = outputKey;
            s.pairInput = candidateInput;
            // Copied before dropCandidate() resets it.
            s.throughLoop = candidateThroughLoop;
            dropCandidate();
            heard.clear();
            return;
        }

        // An answer at its very deadline still counts.
        if (nowMs <= deadline)
        {
            s.wakeAtMs = std::min (s.wakeAtMs, deadline);
            return;
        }

        nextCandidateOutput (s);
    }
}

const PairSearch::Port* PairSearch::findOutput (int key) const
{
    for (const auto& p : outputs)
        if (p.key == key)
            return &p;
    return nullptr;
}

const PairSearch::Port* PairSearch::findInput (int key) const
{
    for (const auto& p : inputs)
        if (p.key == key)
            return &p;
    return nullptr;
}

int PairSearch::outputIndex (int key) const
{
    const auto* p = findOutput (key);
    return p != nullptr ? p->index : -1;
}

int PairSearch::inputIndex (int key) const
{
    const auto* p = findInput (key);
    return p != nullptr ? p->index : -1;
}
