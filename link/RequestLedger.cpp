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

void RequestLedger::setPorts (const std::vector<PortDevice>& outputs, const std::vector<PortDevice>& inputs,
                              bool known)
{
    const juce::ScopedLock sl (lock);
    routesKnown = known;

    std::set<int> keep;
    for (const auto& r : requests)
        keep.insert (r.outputKey);
    for (const auto& o : outputs)
    {
        auto& info = outputInfo[o.key];
        info.device = o.device;
        info.routed = o.routed;
        info.leaves = o.leaves;
        keep.insert (o.key);
    }
    for (auto it = outputInfo.begin(); it != outputInfo.end();)
        it = keep.count (it->first) != 0 ? std::next (it) : outputInfo.erase (it);

    std::map<int, int> held;
    for (const auto& i : inputs)
        held[i.key] = i.device;
    inputDevice = std::move (held);
    for (auto it = echoingInputs.begin(); it != echoingInputs.end();)
        it = inputDevice.count (*it) != 0 ? std::next (it) : echoingInputs.erase (it);
}

void RequestLedger::addLoopCheck (int outputKey, double nowMs)
{
    const juce::ScopedLock sl (lock);
    auto& info = outputInfo[outputKey];
    if (info.checkedAtMs < 0.0)
        info.checkedAtMs = nowMs;
}

bool RequestLedger::addLoopEcho (int outputKey, int inputKey)
{
    const juce::ScopedLock sl (lock);
    echoingInputs.insert (inputKey);
    const auto out = outputInfo.find (outputKey);
    return out != outputInfo.end() && out->second.echoesOn.insert (inputKey).second;
}

bool RequestLedger::addEcho (int inputKey)
{
    const juce::ScopedLock sl (lock);
    return echoingInputs.insert (inputKey).second;
}

bool RequestLedger::isEchoing (int inputKey) const
{
    const juce::ScopedLock sl (lock);
    return echoingInputs.count (inputKey) != 0;
}

int RequestLedger::echoRank (int inputKey) const
{
    const juce::ScopedLock sl (lock);
    if (echoingInputs.count (inputKey) == 0)
        return 0;
    const auto in = inputDevice.find (inputKey);
    for (const auto& [key, info] : outputInfo)
        if (info.echoesOn.count (inputKey) != 0 && (in == inputDevice.end() || in->second < 0 || info.device != in->second))
            return 2;
    return 1;
}

bool RequestLedger::isRelay (int outputKey) const
{
    const juce::ScopedLock sl (lock);
    return relays (outputKey);
}

bool RequestLedger::isDirect (int outputKey, int inputKey) const
{
    const juce::ScopedLock sl (lock);
    return direct (outputKey, inputKey);
}

bool RequestLedger::relays (int outputKey) const
{
    const auto out = outputInfo.find (outputKey);
    if (out == outputInfo.end())
        return false;
    if (! out->second.routed.empty() || (! routesKnown && ! out->second.echoesOn.empty()))
        return true;
    for (const int input : out->second.echoesOn)
    {
        const auto in = inputDevice.find (input);
        if (in == inputDevice.end() || in->second < 0 || in->second != out->second.device)
            return true;
    }
    return false;
}

bool RequestLedger::maybePassesOn (int outputKey, double nowMs) const
{
    const auto out = outputInfo.find (outputKey);
    return out != outputInfo.end() && out->second.checkedAtMs >= 0.0
        && nowMs - out->second.checkedAtMs < loopEchoMs;
}

bool RequestLedger::reaches (int outputKey, int inputKey) const
{
    const auto out = outputInfo.find (outputKey);
    const auto in = inputDevice.find (inputKey);
    if (out == outputInfo.end() || in == inputDevice.end() || out->second.device < 0 || in->second < 0)
        return true;
    // Where routes are not told, one that passes on what it is sent may
    // pass it to anyone.
    return out->second.device == in->second || contains (out->second.routed, inputKey)
        || out->second.echoesOn.count (inputKey) != 0
        || (! routesKnown && (! out->second.echoesOn.empty() || echoingInputs.count (inputKey) != 0));
}

bool RequestLedger::direct (int outputKey, int inputKey) const
{
    const auto out = outputInfo.find (outputKey);
    const auto in = inputDevice.find (inputKey);
    return out != outputInfo.end() && in != inputDevice.end() && out->second.device >= 0
        && out->second.device == in->second && ! out->second.leaves
        && (routesKnown || out->second.echoesOn.empty());
}

double RequestLedger::windowOf (const Request& r, int inputKey) const
{
    return answerLimitMs + (direct (r.outputKey, inputKey) ? 0.0 : 2.0 * loopEchoMs);
}

int RequestLedger::addRequest (int outputKey, double nowMs)
{
    const juce::ScopedLock sl (lock);
    forgetOld (nowMs);

    auto& info = outputInfo[outputKey];
    if (info.checkedAtMs < 0.0)
        info.checkedAtMs = nowMs;

    // Kept in time order, whichever thread recorded first.
    const int id = nextRequest++;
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

    // The oldest by when it reached the amplifier: of requests sent at
    // about the same time, one by way of a loop or route arrives an echo
    // after one on the amplifier's own output.
    Request* oldest = nullptr;
    double oldestArrival = 0.0;
    for (auto& r : requests)
    {
        if (r.time > nowMs)
            break;
        if (nowMs - r.time <= windowOf (r, inputKey) && ! contains (r.answeredOn, inputKey)
            && reaches (r.outputKey, inputKey))
        {
            const double arrival = r.time + (direct (r.outputKey, inputKey) ? 0.0 : loopEchoMs);
            if (oldest == nullptr || arrival < oldestArrival)
            {
                oldest = &r;
                oldestArrival = arrival;
            }
        }
    }
    int answered = 0;
    if (oldest != nullptr)
    {
        oldest->answeredOn.push_back (inputKey);
        answered = oldest->id;
    }
    replies.push_back ({ nextReply++, inputKey, answered, nowMs });
    return answered;
}

bool RequestLedger::isAnswered (int request, int inputKey) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& r : requests)
        if (r.id == request)
            return contains (r.answeredOn, inputKey);
    return false;
}

int RequestLedger::outputOf (int request) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& r : requests)
        if (r.id == request)
            return r.outputKey;
    return 0;
}

double RequestLedger::sentAt (int request) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& r : requests)
        if (r.id == request)
            return r.time;
    return -1.0;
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
        else if (maybePassesOn (r.outputKey, nowMs))
        {
            // Known once its loop check had time to come back.
            until = std::max (until, outputInfo.at (r.outputKey).checkedAtMs + loopEchoMs);
        }
    }
    return until;
}

RequestLedger::Explanation RequestLedger::explain (int sequence, double nowMs) const
{
    const juce::ScopedLock sl (lock);
    Explanation e;
    e.settledAtMs = nowMs;

    const auto reply = std::find_if (replies.begin(), replies.end(), [&] (const Reply& r) { return r.sequence == sequence; });
    if (reply == replies.end() || reply->request == 0)
        return e;

    // A request sent in the very millisecond of the reply came after it (no
    // amplifier answers in no time), unless it is the one it was matched to.
    const double longestWindow = answerLimitMs + 2.0 * loopEchoMs;
    for (const auto& r : requests)
    {
        if ((r.time >= reply->time && r.id != reply->request) || reply->time - r.time > longestWindow)
            continue;
        const bool unsure = maybePassesOn (r.outputKey, nowMs);
        if (r.id == reply->request || (reaches (r.outputKey, reply->inputKey) && reply->time - r.time <= windowOf (r, reply->inputKey)))
        {
            const auto in = inputDevice.find (reply->inputKey);
            const auto out = outputInfo.find (r.outputKey);
            if (direct (r.outputKey, reply->inputKey))
            {
                // Its own device, but a route also leads back: it may have
                // come the long way.
                ++e.direct;
                if (out != outputInfo.end() && contains (out->second.routed, reply->inputKey))
                    ++e.indirect;
            }
            else if (in == inputDevice.end() || in->second < 0)
                ++e.unknown;
            else
            {
                ++e.indirect;
                e.indirectRequests.push_back (r.id);
            }
            // Without the routes, an echo still to come would make it indirect.
            if (! unsure || routesKnown)
                continue;
        }
        else if (! unsure)
            continue;
        e.settled = false;
        e.settledAtMs = std::max (e.settledAtMs, outputInfo.at (r.outputKey).checkedAtMs + loopEchoMs);
    }
    return e;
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

int RequestLedger::repliesSince (int sequence, std::vector<Reply>& found) const
{
    const juce::ScopedLock sl (lock);
    int latest = sequence;
    for (const auto& reply : replies)
        if (reply.sequence > sequence)
        {
            found.push_back (reply);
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
