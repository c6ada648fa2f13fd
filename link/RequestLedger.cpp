// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/RequestLedger.h"

#include <algorithm>

namespace
{
    // History kept: questions are asked about requests at most a few answer
    // limits old. A reply flood cannot grow memory past the cap; losing the
    // oldest replies only leaves requests looking unanswered.
    constexpr double keptLimits = 4.0;
    constexpr size_t maxReplies = 4096;
    constexpr size_t maxRequests = 4096;

    // Kept in time order, whichever thread recorded first.
    template <typename Entry>
    void insertInTimeOrder (std::vector<Entry>& entries, const Entry& entry)
    {
        auto at = entries.end();
        while (at != entries.begin() && std::prev (at)->time > entry.time)
            --at;
        entries.insert (at, entry);
    }
}

bool RequestLedger::Reach::contains (int outputKey) const
{
    return any || std::find (outputs.begin(), outputs.end(), outputKey) != outputs.end();
}

RequestLedger::RequestLedger (double limitMs) : answerLimitMs (limitMs) {}

int RequestLedger::addRequest (int outputKey, double nowMs)
{
    const juce::ScopedLock sl (lock);
    forgetOld (nowMs);

    const int id = nextRequest++;
    insertInTimeOrder (requests, Request { id, outputKey, nowMs });
    return id;
}

void RequestLedger::addReply (int inputKey, double nowMs)
{
    const juce::ScopedLock sl (lock);
    forgetOld (nowMs);

    insertInTimeOrder (replies, Reply { nextReply++, inputKey, nowMs });
}

std::vector<bool> RequestLedger::match (int inputKey, const Reach& reach) const
{
    std::vector<bool> answered (requests.size(), false);
    size_t oldestOpen = 0;

    for (const auto& reply : replies)
    {
        if (reply.inputKey != inputKey)
            continue;

        // Requests too old for this reply are too old for every later one.
        while (oldestOpen < requests.size()
               && (answered[oldestOpen] || reply.time - requests[oldestOpen].time > answerLimitMs
                   || ! reach.contains (requests[oldestOpen].outputKey)))
            ++oldestOpen;

        for (size_t i = oldestOpen; i < requests.size() && requests[i].time <= reply.time; ++i)
        {
            if (! answered[i] && reach.contains (requests[i].outputKey)
                && reply.time - requests[i].time <= answerLimitMs)
            {
                answered[i] = true;
                break;
            }
        }
    }
    return answered;
}

bool RequestLedger::isAnswered (int request, int inputKey, const Reach& reach) const
{
    const juce::ScopedLock sl (lock);
    const auto answered = match (inputKey, reach);
    for (size_t i = 0; i < requests.size(); ++i)
        if (requests[i].id == request)
            return answered[i];
    return false;
}

double RequestLedger::openUntil (int inputKey, const Reach& reach, double nowMs) const
{
    const juce::ScopedLock sl (lock);
    const auto answered = match (inputKey, reach);
    double until = nowMs;
    for (size_t i = 0; i < requests.size(); ++i)
        if (! answered[i] && reach.contains (requests[i].outputKey) && nowMs - requests[i].time <= answerLimitMs)
            until = std::max (until, requests[i].time + answerLimitMs);
    return until;
}

double RequestLedger::lastRequestTime (int outputKey) const
{
    const juce::ScopedLock sl (lock);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->outputKey == outputKey)
            return it->time;
    return -1.0;
}

int RequestLedger::repliesSince (int sequence, std::vector<int>& inputKeys) const
{
    const juce::ScopedLock sl (lock);
    int latest = sequence;
    for (const auto& reply : replies)
        if (reply.sequence > sequence)
        {
            inputKeys.push_back (reply.inputKey);
            latest = std::max (latest, reply.sequence);
        }
    return latest;
}

void RequestLedger::forgetOld (double nowMs)
{
    // A reply is dropped no later than every request it could have answered,
    // so that no kept reply ever takes a newer request for a dropped one.
    const double requestCutoff = nowMs - keptLimits * answerLimitMs;
    const double replyCutoff = requestCutoff + answerLimitMs;

    requests.erase (requests.begin(),
                    std::find_if (requests.begin(), requests.end(),
                                  [&] (const Request& r) { return r.time >= requestCutoff; }));
    replies.erase (replies.begin(),
                   std::find_if (replies.begin(), replies.end(),
                                 [&] (const Reply& r) { return r.time >= replyCutoff; }));

    if (replies.size() > maxReplies)
        replies.erase (replies.begin(), replies.begin() + static_cast<std::ptrdiff_t> (replies.size() - maxReplies));
    if (requests.size() > maxRequests)
    {
        // Dropping requests could hand their replies to newer ones: drop the
        // replies up to the newest dropped request's answer limit too.
        const auto drop = static_cast<std::ptrdiff_t> (requests.size() - maxRequests);
        const double lastDropped = requests[static_cast<size_t> (drop - 1)].time;
        requests.erase (requests.begin(), requests.begin() + drop);
        replies.erase (replies.begin(),
                       std::find_if (replies.begin(), replies.end(),
                                     [&] (const Reply& r) { return r.time > lastDropped + answerLimitMs; }));
    }
}
