// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PairSearch.h"

#include "link/LinkTiming.h"

#include <algorithm>

void PairSearch::setPorts (std::vector<Port> newOutputs, std::vector<Port> newInputs)
{
    outputs = std::move (newOutputs);
    inputs = std::move (newInputs);
}

void PairSearch::restart()
{
    candidateInput = 0;
    order.clear();
    request = 0;
    // Replies before now are not a new candidate.
    std::vector<int> ignored;
    repliesSeen = ledger.repliesSince (repliesSeen, ignored);
}

PairSearch::Step PairSearch::step (double nowMs)
{
    Step s;
    s.wakeAtMs = nowMs + LinkTiming::roundListenMs;

    if (candidateInput != 0)
        confirming (nowMs, s);

    if (candidateInput == 0 && s.pairInput == 0)
        searching (nowMs, s);

    return s;
}

void PairSearch::searching (double nowMs, Step& s)
{
    // A reply on an input held now makes it the candidate.
    std::vector<int> replied;
    repliesSeen = ledger.repliesSince (repliesSeen, replied);
    for (const int inputKey : replied)
    {
        if (findInput (inputKey) != nullptr)
        {
            beginConfirming (inputKey, s);
            confirming (nowMs, s);
            return;
        }
    }

    // A round: each output whose last request can no longer be answered.
    juce::StringArray asked;
    for (const auto& out : outputs)
    {
        const double last = ledger.lastRequestTime (out.key);
        if (last >= 0.0 && nowMs - last < LinkTiming::requestRepeatMs)
        {
            s.wakeAtMs = std::min (s.wakeAtMs, last + LinkTiming::requestRepeatMs);
            continue;
        }
        s.asks.push_back ({ out.key, ledger.addRequest (out.key, nowMs), 0 });
        asked.add (juce::String (outputIndex (out.key)));
    }

    if (! asked.isEmpty())
    {
        juce::StringArray heard;
        for (const auto& in : inputs)
            heard.add (juce::String (inputIndex (in.key)));
        s.notes.add ("round: requests on outputs " + asked.joinIntoString (", ") + "; listening on inputs "
                     + (heard.isEmpty() ? juce::String ("none") : heard.joinIntoString (", ")));
    }
}

void PairSearch::beginConfirming (int inputKey, Step& s)
{
    candidateInput = inputKey;
    const auto* in = findInput (inputKey);

    // The input's own device first, the port that is both output and input
    // before its other outputs; then every other output in list order.
    order.clear();
    for (const auto& out : outputs)
        if (out.identifier == in->identifier)
            order.push_back (out.key);
    for (const auto& out : outputs)
        if (in->device >= 0 && out.device == in->device && out.identifier != in->identifier)
            order.push_back (out.key);
    ownDevice = order.size();
    for (const auto& out : outputs)
        if (std::find (order.begin(), order.end(), out.key) == order.end())
            order.push_back (out.key);

    current = 0;
    request = 0;
    s.notes.add ("answer on input " + juce::String (inputIndex (inputKey)));
}

RequestLedger::Reach PairSearch::reachOfCandidate() const
{
    if (current < ownDevice)
        return RequestLedger::Reach::only ({ order.begin(), order.begin() + static_cast<std::ptrdiff_t> (ownDevice) });
    return RequestLedger::Reach::anyOutput();
}

void PairSearch::nextCandidateOutput (Step& s)
{
    ++current;
    request = 0;
    if (current >= order.size())
    {
        s.notes.add ("no output answered on input " + juce::String (inputIndex (candidateInput)));
        restart();
    }
}

void PairSearch::confirming (double nowMs, Step& s)
{
    while (candidateInput != 0)
    {
        if (findInput (candidateInput) == nullptr)
        {
            s.notes.add ("the candidate input has gone");
            restart();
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

        const auto reach = reachOfCandidate();

        if (request == 0)
        {
            // Where any output could reach the input, an older request could
            // take the fresh one's answer: wait until none is open.
            if (current >= ownDevice)
            {
                const double until = ledger.openUntil (candidateInput, reach, nowMs);
                if (until > nowMs)
                {
                    s.wakeAtMs = until;
                    return;
                }
            }
            request = ledger.addRequest (outputKey, nowMs);
            deadline = nowMs + ledger.getAnswerLimitMs();
            s.asks.push_back ({ outputKey, request, candidateInput });
            s.notes.add ("confirming: output " + juce::String (outputIndex (outputKey)) + ", input "
                         + juce::String (inputIndex (candidateInput)) + (current < ownDevice ? ", one device" : ""));
            s.wakeAtMs = deadline;
            return;
        }

        if (ledger.isAnswered (request, candidateInput, reach))
        {
            s.pairOutput = outputKey;
            s.pairInput = candidateInput;
            candidateInput = 0;
            order.clear();
            request = 0;
            return;
        }

        if (nowMs < deadline)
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
