// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/RequestLedger.h"

#include <algorithm>

namespace
{
    // History kept: questions are asked about requests at most the answer
    // limit old, so older ones are closed whatever they took. The caps bound
    // memory under a flood; a request is never dropped while it is open.
    constexpr double keptLimits = 4.0;
    constexpr size_t maxReplies = 4096;
    constexpr size_t maxRequests = 4096;

    bool contains (const std::vector<int>& keys, int key)
    {
        return std::find (keys.begin(), keys.end(), key) != keys.end();
    }
}

RequestLedger::RequestLedger (double limitMs, double echoMs) : answerLimitMs (limitMs), loopEchoMs (echoMs) {}

// Only the device number is refreshed for an output already known, so its first-asked time
// survives repeated calls. Inputs have no such history: their map is replaced outright.
void RequestLedger::setPorts (const std::vector<PortDevice>& outputs, const std::vector<PortDevice>& inputs)
{
    const juce::ScopedLock sl (lock);

    // Outputs that still have a recorded request stay known after their port is gone, because
    // relays() and windowOf() look the device up for those old requests too.
    std::set<int> keep;
    for (const auto& r : requests)
        keep.insert (r.outputKey);
    for (const auto& o : outputs)
    {
        outputInfo[o.key].device = o.device;
        keep.insert (o.key);
    }
    // erase returns the next iterator, so the loop advances either way without touching a removed
    // entry.
    for (auto it = outputInfo.begin(); it != outputInfo.end();)
        it = keep.count (it->first) != 0 ? std::next (it) : outputInfo.erase (it);

    std::map<int, int> held;
    for (const auto& i : inputs)
        held[i.key] = i.device;
    inputDevice = std::move (held);
    // A loop mark lasts only while its input is held. Dropping it also ends the relay status it
    // gave to the outputs of the same device.
    for (auto it = loopInputs.begin(); it != loopInputs.end();)
        it = inputDevice.count (*it) != 0 ? std::next (it) : loopInputs.erase (it);
}

bool RequestLedger::addEcho (int inputKey)
{
    const juce::ScopedLock sl (lock);
    return loopInputs.insert (inputKey).second;
}

bool RequestLedger::isLoop (int inputKey) const
{
    const juce::ScopedLock sl (lock);
    return loopInputs.count (inputKey) != 0;
}

bool RequestLedger::isRelay (int outputKey) const
{
    const juce::ScopedLock sl (lock);
    return relays (outputKey);
}

bool RequestLedger::mayReach (int outputKey, int inputKey) const
{
    const juce::ScopedLock sl (lock);
    return reaches (outputKey, inputKey);
}

// A negative device is turned away first; otherwise an output and a loop input that both hold -1
// would pass as one device.
bool RequestLedger::relays (int outputKey) const
{
    const auto out = outputInfo.find (outputKey);
    if (out == outputInfo.end() || out->second.device < 0)
        return false;
    for (const int loop : loopInputs)
    {
        const auto in = inputDevice.find (loop);
        if (in != inputDevice.end() && in->second == out->second.device)
            return true;
    }
    return false;
}

bool RequestLedger::maybeRelays (int outputKey, double nowMs) const
{
    const auto out = outputInfo.find (outputKey);
    return out != outputInfo.end() && out->second.firstAskedMs >= 0.0
        && nowMs - out->second.firstAskedMs < loopEchoMs;
}

// The order matters: loops and relays widen the reach before devices are compared, and an unknown
// device on either side counts as reachable. Only two known, different devices give false.
bool RequestLedger::reaches (int outputKey, int inputKey) const
{
    if (loopInputs.count (inputKey) != 0 || relays (outputKey))
        return true;

    const auto out = outputInfo.find (outputKey);
    const auto in = inputDevice.find (inputKey);
    if (out == outputInfo.end() || in == inputDevice.end() || out->second.device < 0 || in->second < 0)
        return true;
    return out->second.device == in->second;
}

// Worked out afresh on each call, so a loop discovered later also lengthens the windows of
// requests already recorded. With a limit of 300 and an echo of 50, the result is 300, 350 or 400.
double RequestLedger::windowOf (const Request& r, int inputKey) const
{
    return answerLimitMs + (relays (r.outputKey) ? loopEchoMs : 0.0)
         + (loopInputs.count (inputKey) != 0 ? loopEchoMs : 0.0);
}

int RequestLedger::addRequest (int outputKey, double nowMs)
{
    const juce::ScopedLock sl (lock);
    // Old history goes before the insertion, so the new request is never among those dropped.
    forgetOld (nowMs);

    auto& info = outputInfo[outputKey];
    if (info.firstAskedMs < 0.0)
        info.firstAskedMs = nowMs;

    // Kept in time order, whichever thread recorded first.
    const int id = nextRequest++;
    // Searches from the back, since a new request usually belongs at or near the end. With times
    // 10 and 20 held, 15 lands between them; an equal time goes after the one already there. Ids
    // follow the order of calls, so they need not rise along the vector.
    auto at = requests.end();
    while (at != requests.begin() && std::prev (at)->time > nowMs)
        --at;
    requests.insert (at, Request { id, outputKey, nowMs, {} });
    return id;
}

int RequestLedger::addReply (int inputKey, double nowMs)
{
    const juce::ScopedLock sl (lock);
    forgetOld (nowMs);

    // Stored even when it matches no request, so that repliesSince() reports it all the same.
    replies.push_back ({ nextReply++, inputKey, nowMs });

    // Time order makes the first match the oldest one, and lets the search stop at the first
    // request later than the reply. Answers are noted per input, so one request can be answered on
    // several inputs, but once on each.
    for (auto& r : requests)
    {
        if (r.time > nowMs)
            break;
        if (nowMs - r.time <= windowOf (r, inputKey) && ! contains (r.answeredOn, inputKey)
            && reaches (r.outputKey, inputKey))
        {
            r.answeredOn.push_back (inputKey);
            return r.id;
        }
    }
    return 0;
}

bool RequestLedger::isAnswered (int request, int inputKey) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& r : requests)
        if (r.id == request)
            return contains (r.answeredOn, inputKey);
    return false;
}

double RequestLedger::closesAt (int request, int inputKey) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& r : requests)
        if (r.id == request)
            return r.time + windowOf (r, inputKey);
    return -1.0;
}

double RequestLedger::openUntil (int inputKey, double nowMs) const
{
    // A reply is matched to the oldest request it could answer, so when one
    // of several requests is left unanswered, the one still waiting for its
    // answer may be any of them no younger than it: wait until the longest
    // window after it has passed.
    const juce::ScopedLock sl (lock);
    // The largest value windowOf() can give. With a limit of 300 and an echo of 50, an unanswered
    // request sent at 1000 holds the result at 1400 or later.
    const double longestWindow = answerLimitMs + 2.0 * loopEchoMs;
    double until = nowMs;
    for (const auto& r : requests)
    {
        if (r.time > nowMs || nowMs - r.time > longestWindow)
            continue;
        if (reaches (r.outputKey, inputKey))
        {
            if (! contains (r.answeredOn, inputKey))
                until = std::max (until, r.time + longestWindow);
        }
        else if (maybeRelays (r.outputKey, nowMs))
        {
            // Known once our messages had time to come back.
            until = std::max (until, outputInfo.at (r.outputKey).firstAskedMs + loopEchoMs);
        }
    }
    return until;
}

double RequestLedger::lastRequestTime (int outputKey) const
{
    const juce::ScopedLock sl (lock);
    // The requests are in time order, so the first hit from the back is the latest.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->outputKey == outputKey)
            return it->time;
    return -1.0;
}

int RequestLedger::repliesSince (int sequence, std::vector<int>& inputKeys) const
{
    // Appends without clearing `inputKeys`, one entry per reply, so an input may appear twice.
    // With nothing new, `sequence` itself comes back.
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
    // Matches live in the requests, so dropping history changes none.
    const double cutoff = nowMs - keptLimits * answerLimitMs;
    const auto closed = [&] (const Request& r) { return r.time < cutoff; };
    requests.erase (requests.begin(), std::find_if_not (requests.begin(), requests.end(), closed));

    size_t excess = requests.size() > maxRequests ? requests.size() - maxRequests : 0;
    size_t drop = 0;
    // Over the cap, the oldest go first, but the loop stops at the first one still within the
    // answer limit. With 4100 held and only the first two older than that, two go and 4098 stay.
    while (drop < excess && nowMs - requests[drop].time > answerLimitMs)
        ++drop;
    requests.erase (requests.begin(), requests.begin() + static_cast<std::ptrdiff_t> (drop));

    replies.erase (replies.begin(), std::find_if (replies.begin(), replies.end(),
                                                  [&] (const Reply& r) { return r.time >= cutoff; }));
    if (replies.size() > maxReplies)
        replies.erase (replies.begin(), replies.begin() + static_cast<std::ptrdiff_t> (replies.size() - maxReplies));
}
