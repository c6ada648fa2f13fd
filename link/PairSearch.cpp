// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PairSearch.h"

#include "link/LinkTiming.h"

#include <algorithm>

void PairSearch::setPorts (std::vector<Port> newOutputs, std::vector<Port> newInputs, bool routesKnown)
{
    outputs = std::move (newOutputs);
    inputs = std::move (newInputs);

    std::vector<RequestLedger::PortDevice> outs, ins;
    for (const auto& p : outputs)
        outs.push_back ({ p.key, p.device, p.routed, p.leaves });
    for (const auto& p : inputs)
        ins.push_back ({ p.key, p.device });
    ledger.setPorts (outs, ins, routesKnown);
}

void PairSearch::restart()
{
    candidateInput = 0;
    candidateThroughLoop = false;
    order.clear();
    request = 0;
    heard.clear();
    // Replies before now are not a new candidate.
    std::vector<RequestLedger::Reply> ignored;
    repliesSeen = ledger.repliesSince (repliesSeen, ignored);
}

PairSearch::Step PairSearch::step (double nowMs)
{
    Step s;
    s.wakeAtMs = nowMs + LinkTiming::roundListenMs;

    listen (nowMs);
    noteLoops (s);

    // A candidate that loops or routes may also have answered gives way to
    // an input that only its own device can have (its ports listed later,
    // say).
    if (candidateInput != 0 && ! candidateClean)
        for (const auto& h : heard)
            if (h.reply.inputKey != candidateInput && isClean (ledger.explain (h.reply.sequence, nowMs)))
            {
                s.notes.add ("an answer on input " + juce::String (inputIndex (h.reply.inputKey))
                             + " only its own device can have given: input "
                             + juce::String (inputIndex (candidateInput)) + " no longer the candidate");
                dropCandidate();
                break;
            }

    if (candidateInput != 0)
    {
        // Meanwhile an input listed after its output's request is asked for
        // again: its answer may be the one that only its own device gives.
        if (! candidateClean)
            askDue (nowMs, s, true);
        confirming (nowMs, s);
    }

    if (candidateInput == 0 && s.pairInput == 0)
        searching (nowMs, s);

    return s;
}

double PairSearch::heldSince (int inputKey) const
{
    const auto found = inputHeldSince.find (inputKey);
    return found != inputHeldSince.end() ? found->second : 0.0;
}

void PairSearch::listen (double nowMs)
{
    for (const auto& in : inputs)
        inputHeldSince.emplace (in.key, nowMs);
    for (auto it = inputHeldSince.begin(); it != inputHeldSince.end();)
        it = findInput (it->first) != nullptr ? std::next (it) : inputHeldSince.erase (it);

    // A reply that answers none of our requests (late, or another
    // program's) names no candidate.
    std::vector<RequestLedger::Reply> replied;
    repliesSeen = ledger.repliesSince (repliesSeen, replied);
    for (const auto& reply : replied)
        if (reply.request != 0 && findInput (reply.inputKey) != nullptr)
            heard.push_back ({ reply, nowMs });

    // What is asked of them: replies since the restart, within the answer
    // limit, of inputs still held. A flood is bounded by the limit on the
    // ledger's history.
    heard.erase (std::remove_if (heard.begin(), heard.end(),
                                 [&] (const Heard& h) {
                                     return findInput (h.reply.inputKey) == nullptr
                                         || nowMs - h.reply.time > 2.0 * ledger.getAnswerLimitMs();
                                 }),
                 heard.end());
}

void PairSearch::noteLoops (Step& s)
{
    loopsNoted.erase (std::remove_if (loopsNoted.begin(), loopsNoted.end(),
                                      [this] (int key) { return findInput (key) == nullptr; }),
                      loopsNoted.end());
    for (const auto& in : inputs)
        if (ledger.isEchoing (in.key) && std::find (loopsNoted.begin(), loopsNoted.end(), in.key) == loopsNoted.end())
        {
            loopsNoted.push_back (in.key);
            s.notes.add ("our own messages come back on input " + juce::String (in.index)
                         + ": its device passes on what it is sent");
        }
}

void PairSearch::choose (int outputKey, int inputKey, int answered, bool throughLoop, Step& s)
{
    s.pairOutput = outputKey;
    s.pairInput = inputKey;
    s.pairRequest = answered;
    s.throughLoop = throughLoop;
    dropCandidate();
    heard.clear();
}

void PairSearch::searching (double nowMs, Step& s)
{
    // Each reply by what could have brought it. Best: only requests of its
    // input's own device (or nothing is known of that device); then some of them among loops and routes (Midi
    // Through that also hears the amplifier through a route), after the
    // echo time, so that an own device's answer copied there later still
    // wins; last, only loops and routes, after a whole answer limit.
    const Heard* clean = nullptr;
    const Heard* mixed = nullptr;
    const Heard* routedOnly = nullptr;
    bool unsettled = false;
    for (const auto& h : heard)
    {
        const auto e = ledger.explain (h.reply.sequence, nowMs);
        if (! e.settled)
        {
            unsettled = true;
            s.wakeAtMs = std::min (s.wakeAtMs, e.settledAtMs);
            continue;
        }
        if (isClean (e))
        {
            if (e.isOnlyItsRequest() && findOutput (ledger.outputOf (h.reply.request)) != nullptr)
            {
                const int outputKey = ledger.outputOf (h.reply.request);
                s.notes.add ("answer on input " + juce::String (inputIndex (h.reply.inputKey)) + " to output "
                             + juce::String (outputIndex (outputKey))
                             + ", one device: the only request that could be answered there");
                choose (outputKey, h.reply.inputKey, h.reply.request, false, s);
                return;
            }
            if (clean == nullptr)
                clean = &h;
        }
        else if (e.direct > 0)
        {
            if (mixed == nullptr || passesOnLess (h, *mixed))
                mixed = &h;
        }
        else if (routedOnly == nullptr || passesOnLess (h, *routedOnly))
            routedOnly = &h;
    }

    if (clean != nullptr)
    {
        beginConfirming (clean->reply.inputKey, false, s);
        candidateClean = true;
        confirming (nowMs, s);
        return;
    }

    // Outputs listed since (an amplifier's, after its input) are asked
    // before an answer in doubt is taken, and their answers awaited: theirs
    // may be the better one.
    askDue (nowMs, s, false);

    if (mixed != nullptr && ! unsettled)
    {
        // Asked for the first time after the round that brought this answer.
        const double roundAt = ledger.sentAt (mixed->reply.request);
        double askedSince = 0.0;
        for (const auto& out : outputs)
            if (const auto first = firstAsked.find (out.key); first != firstAsked.end() && first->second > roundAt + 1.0)
                askedSince = std::max (askedSince, first->second + ledger.getAnswerLimitMs());
        const double at = std::max ({ mixed->reply.time + LinkTiming::loopEchoMs, askedSince,
                                      stillAnswerable (*mixed, nowMs) });
        if (nowMs >= at)
        {
            beginConfirming (mixed->reply.inputKey, false, s);
            confirming (nowMs, s);
            return;
        }
        s.wakeAtMs = std::min (s.wakeAtMs, at);
    }
    if (routedOnly != nullptr && mixed == nullptr && ! unsettled)
    {
        double firstAt = routedOnly->atMs;
        for (const auto& h : heard)
            firstAt = std::min (firstAt, h.atMs);
        const double at = firstAt + ledger.getAnswerLimitMs();
        if (nowMs >= at)
        {
            beginConfirming (routedOnly->reply.inputKey, true, s);
            confirming (nowMs, s);
            return;
        }
        s.wakeAtMs = std::min (s.wakeAtMs, at);
    }
}

void PairSearch::askDue (double nowMs, Step& s, bool onlyUnheard)
{
    // A round: each output whose last request can no longer be answered;
    // one asked for the first time gets its loop check first.
    juce::StringArray asked;
    for (const auto& out : outputs)
    {
        const double repeatMs = ledger.isRelay (out.key) ? LinkTiming::relayRepeatMs : LinkTiming::requestRepeatMs;
        const double last = ledger.lastRequestTime (out.key);
        // Asked before its device's input was heard (its ports listed one
        // after the other): its answer may have gone unheard, ask again.
        const bool unheard = last >= 0.0 && std::any_of (inputs.begin(), inputs.end(), [&] (const Port& in) {
            return in.device >= 0 && in.device == out.device && heldSince (in.key) > last;
        });
        if (onlyUnheard ? ! unheard : (last >= 0.0 && nowMs - last < repeatMs && ! unheard))
        {
            if (! onlyUnheard)
                s.wakeAtMs = std::min (s.wakeAtMs, last + repeatMs);
            continue;
        }
        const bool first = firstAsked.count (out.key) == 0;
        if (first)
        {
            firstAsked[out.key] = nowMs;
            ledger.addLoopCheck (out.key, nowMs);
        }
        s.asks.push_back ({ out.key, ledger.addRequest (out.key, nowMs), 0, first });
        asked.add (juce::String (outputIndex (out.key)));
    }
    for (auto it = firstAsked.begin(); it != firstAsked.end();)
        it = findOutput (it->first) != nullptr ? std::next (it) : firstAsked.erase (it);

    if (! asked.isEmpty())
    {
        juce::StringArray listening;
        for (const auto& in : inputs)
            listening.add (juce::String (inputIndex (in.key)));
        s.notes.add ("round: requests on outputs " + asked.joinIntoString (", ") + "; listening on inputs "
                     + (listening.isEmpty() ? juce::String ("none") : listening.joinIntoString (", ")));
    }
}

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
                 + (throughLoop ? " by way of a loop or route, as no input answered its own device" : juce::String()));
}

double PairSearch::stillAnswerable (const Heard& h, double nowMs) const
{
    // A request of another device that may have brought this answer, sent
    // before that device's input was held (listed after its output): its
    // own answer may come there yet, and that input would be the better
    // candidate. With no input of that device held yet, as long as the
    // request could still be answered anywhere.
    double until = nowMs;
    for (const int asked : ledger.explain (h.reply.sequence, nowMs).indirectRequests)
    {
        const auto* out = findOutput (ledger.outputOf (asked));
        if (out == nullptr || out->device < 0)
            continue;
        bool held = false;
        for (const auto& in : inputs)
            if (in.key != h.reply.inputKey && in.device == out->device)
            {
                held = true;
                if (heldSince (in.key) > ledger.sentAt (asked) && ! ledger.isAnswered (asked, in.key))
                    until = std::max (until, ledger.closesAt (asked, in.key));
            }
        if (! held)
            until = std::max (until, ledger.closesAt (asked, h.reply.inputKey));
    }
    return until;
}

bool PairSearch::passesOnLess (const Heard& a, const Heard& b) const
{
    // Of two answers alike, the input that passes on less of what others
    // are sent (an amplifier's, rather than Midi Through's) is the better.
    return ledger.echoRank (a.reply.inputKey) < ledger.echoRank (b.reply.inputKey);
}

bool PairSearch::isClean (const RequestLedger::Explanation& e)
{
    return e.settled && (e.direct > 0 || e.unknown > 0) && e.indirect == 0;
}

void PairSearch::dropCandidate()
{
    candidateInput = 0;
    candidateClean = false;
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
        heard.erase (std::remove_if (heard.begin(), heard.end(),
                                     [input] (const Heard& h) { return h.reply.inputKey == input; }),
                     heard.end());
        dropCandidate();
    }
}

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

        // No output held (a filter that leaves only inputs, or outputs that
        // went first): nothing to confirm on.
        if (current >= order.size())
        {
            s.notes.add ("no output to confirm input " + juce::String (inputIndex (candidateInput)) + " on");
            const int input = candidateInput;
            heard.erase (std::remove_if (heard.begin(), heard.end(),
                                         [input] (const Heard& h) { return h.reply.inputKey == input; }),
                         heard.end());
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

        if (ledger.isAnswered (request, candidateInput))
        {
            choose (outputKey, candidateInput, request, candidateThroughLoop, s);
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
