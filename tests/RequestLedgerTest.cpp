// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/RequestLedger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // One event of a history: a request on an output (named by its letter,
    // so that a case can ask about it), a reply on an input, or an output's
    // loop check coming back on an input.
    struct Entry
    {
        double timeMs;
        char request;    // 'A', 'B', ... for a request; 0 for a reply; '~' for an echo
        int port;        // the output of a request, the input of a reply or echo
        int from = 0;    // an echo's: the output whose loop check came back
    };

    struct LedgerCase
    {
        const char* name;
        std::vector<Entry> history;
        int input;
        std::vector<int> ownOutputs;    // the outputs of input's device; empty: nothing known of devices
        std::string answered;           // the requests answered on `input`, in letter order
        std::vector<std::pair<int, int>> routes {};   // output -> input a route takes its messages to
    };

    class Ledger : public ::testing::TestWithParam<LedgerCase> {};

    // Outputs 1..9 and inputs 8, 9: input 9 is one device with `ownOutputs`,
    // every other output a device of its own; input 8 is output 8's.
    void describe (RequestLedger& ledger, const std::vector<int>& ownOutputs,
                   const std::vector<std::pair<int, int>>& routes = {})
    {
        std::vector<RequestLedger::PortDevice> outputs;
        for (int key = 1; key <= 9; ++key)
        {
            outputs.push_back ({ key, std::find (ownOutputs.begin(), ownOutputs.end(), key) != ownOutputs.end() ? 9 : key });
            for (const auto& [from, to] : routes)
                if (from == key)
                    outputs.back().routed.push_back (to);
        }
        ledger.setPorts (outputs, { { 8, 8 }, { 9, 9 } });
    }
}

TEST_P (Ledger, AReplyAnswersTheOldestOpenRequestThatCouldReachIt)
{
    const auto& c = GetParam();
    RequestLedger ledger (2000.0, 0.0);
    if (! c.ownOutputs.empty())
        describe (ledger, c.ownOutputs, c.routes);

    std::vector<std::pair<char, int>> ids;
    for (const auto& e : c.history)
    {
        if (e.request == '~')
            ledger.addLoopEcho (e.from, e.port);
        else if (e.request != 0)
            ids.emplace_back (e.request, ledger.addRequest (e.port, e.timeMs));
        else
            ledger.addReply (e.port, e.timeMs);
    }

    std::string answered;
    for (const auto& [letter, id] : ids)
        if (ledger.isAnswered (id, c.input))
            answered += letter;
    EXPECT_EQ (c.answered, answered);
}

INSTANTIATE_TEST_SUITE_P (Histories, Ledger, ::testing::Values (
    // A late answer to the request before the moment is not the answer to
    // the one after it.
    LedgerCase { "EarlyAnswerTakesTheOlderRequest", { { 0, 'A', 1 }, { 100, 'B', 1 }, { 800, 0, 9 } }, 9, { 1 }, "A" },
    LedgerCase { "EachReplyOneRequestInOrder", { { 0, 'A', 1 }, { 100, 'B', 1 }, { 800, 0, 9 }, { 900, 0, 9 } }, 9, { 1 }, "AB" },
    // Older than the answer limit: closed unanswered; the reply is B's.
    LedgerCase { "ExpiredRequestIsNeverAnswered", { { 0, 'A', 1 }, { 2400, 'B', 1 }, { 2500, 0, 9 } }, 9, { 1 }, "B" },
    LedgerCase { "AnswerAtTheLimitCounts", { { 0, 'A', 1 }, { 2000, 0, 9 } }, 9, { 1 }, "A" },
    LedgerCase { "ReplyBeforeTheRequestIsNotItsAnswer", { { 0, 0, 9 }, { 10, 'A', 1 } }, 9, { 1 }, "" },
    LedgerCase { "ReplyOnAnotherInputAnswersNothingHere", { { 0, 'A', 1 }, { 5, 0, 8 } }, 9, { 1 }, "" },
    LedgerCase { "RepliesBeyondTheRequestsAnswerNothingLater", { { 0, 0, 9 }, { 1, 0, 9 }, { 10, 'A', 1 }, { 20, 0, 9 } }, 9, { 1 }, "A" },
    // Another device's output cannot reach the input; with nothing known of
    // devices any output could, and the older request takes the reply.
    LedgerCase { "AnotherDevicesOutputIsPassedOver", { { 0, 'A', 2 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, { 1 }, "B" },
    LedgerCase { "NothingKnownAnyOutputTakesTheOldest", { { 0, 'A', 2 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, {}, "A" },
    // Output 8's loop check came back on input 9: its request may have
    // reached the amplifier too.
    LedgerCase { "AnOutputWhoseCheckComesBackOnAnInputReachesIt",
                 { { 0, '~', 9, 8 }, { 0, 'A', 8 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, { 1 }, "A" },
    // Back on its own input only (Midi Through, a soft-thru amplifier): it
    // reaches no other device.
    LedgerCase { "AnEchoOnItsOwnInputReachesNoOtherDevice",
                 { { 0, '~', 8, 8 }, { 0, 'A', 8 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, { 1 }, "B" },
    // A route the system tells of (Midi Through into the amplifier).
    LedgerCase { "ARouteReachesTheInputItLeadsTo", { { 0, 'A', 8 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, { 1 }, "A",
                 { { 8, 9 } } },
    LedgerCase { "ARouteElsewhereDoesNotReach", { { 0, 'A', 8 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, { 1 }, "B",
                 { { 8, 8 } } },
    // One reply seen on two inputs (a route copies it into Midi Through)
    // answers on each once.
    LedgerCase { "AReplyCopiedByARouteAnswersOnEachInputOnce",
                 { { 0, 'A', 1 }, { 5, 0, 9 }, { 6, 0, 8 }, { 10, 0, 8 } }, 9, { 1 }, "A", { { 1, 8 } } },
    // A match is made when the reply comes: the ledger learning later that
    // output 8 reaches input 9 does not move it.
    LedgerCase { "AMatchNeverMovesWhenALoopIsLearned",
                 { { 0, 'A', 8 }, { 0, 'B', 1 }, { 5, 0, 9 }, { 10, '~', 9, 8 } }, 9, { 1 }, "B" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Requests answered within 5 ms, sent at the pace of a user's clicks: every
// one answered, however long it goes on (the history forgotten on the way
// never hands a reply to the wrong request).
TEST (RequestLedger, EveryRequestAnsweredAtAnyPace)
{
    for (const double paceMs : { 100.0, 500.0, 1000.0, 1900.0, 2100.0, 7999.0, 8000.0, 8001.0, 20000.0 })
    {
        RequestLedger ledger (2000.0, 0.0);
        ledger.setPorts ({ { 1, 1 } }, { { 9, 1 } });
        for (int i = 0; i < 40; ++i)
        {
            const double t = i * paceMs;
            const int id = ledger.addRequest (1, t);
            EXPECT_EQ (id, ledger.addReply (9, t + 5.0)) << "pace " << paceMs << " ms, request " << i + 1;
            EXPECT_TRUE (ledger.isAnswered (id, 9)) << "pace " << paceMs << " ms, request " << i + 1;
            EXPECT_EQ (t + 5.0, ledger.openUntil (9, t + 5.0)) << "pace " << paceMs << " ms, request " << i + 1;
        }
    }
}

TEST (RequestLedger, OpenUntilIsWhenTheLastRequestThatCouldBeAnsweredExpires)
{
    RequestLedger ledger (2000.0, 0.0);
    ledger.addRequest (1, 0.0);
    ledger.addRequest (2, 10.0);
    ledger.addRequest (3, 20.0);
    EXPECT_EQ (1, ledger.addReply (9, 30.0));   // nothing known: any output

    EXPECT_EQ (2020.0, ledger.openUntil (9, 40.0));
    EXPECT_EQ (2500.0, ledger.openUntil (9, 2500.0));   // all expired

    // Outputs 2 and 3 are other devices: only output 1's requests count.
    ledger.setPorts ({ { 1, 9 }, { 2, 2 }, { 3, 3 } }, { { 9, 9 } });
    EXPECT_EQ (40.0, ledger.openUntil (9, 40.0));
}

// An output asked for the first time may relay our messages until they had
// time to come back: its request counts as open until then, and for the
// whole answer limit if they did come back.
TEST (RequestLedger, AnOutputAskedForTheFirstTimeCountsUntilItsEchoWouldHaveCome)
{
    RequestLedger ledger (2000.0, 50.0);
    ledger.setPorts ({ { 1, 9 }, { 8, 8 } }, { { 9, 9 }, { 8, 8 } });
    ledger.addRequest (8, 0.0);
    ledger.addRequest (1, 0.0);
    EXPECT_NE (0, ledger.addReply (9, 2.0));
    EXPECT_EQ (50.0, ledger.openUntil (9, 2.0));
    EXPECT_EQ (60.0, ledger.openUntil (9, 60.0));   // no echo: output 8 cannot reach input 9

    RequestLedger looped (2000.0, 50.0);
    looped.setPorts ({ { 1, 9 }, { 8, 8 } }, { { 9, 9 }, { 8, 8 } });
    looped.addRequest (8, 0.0);
    looped.addRequest (1, 0.0);
    looped.addReply (9, 2.0);
    EXPECT_TRUE (looped.addLoopEcho (8, 8));
    EXPECT_FALSE (looped.addLoopEcho (8, 8));
    EXPECT_FALSE (looped.isRelay (8));   // back on its own input only
    EXPECT_EQ (60.0, looped.openUntil (9, 60.0));
    EXPECT_TRUE (looped.addLoopEcho (8, 9));
    EXPECT_TRUE (looped.isRelay (8));
    // Which of the two requests the reply answered is not known: the
    // longest window after them, a loop's echo time twice over the limit.
    EXPECT_EQ (2100.0, looped.openUntil (9, 60.0));
}

namespace
{
    struct ExplainCase
    {
        const char* name;
        std::vector<Entry> history;   // the reply asked about is the last reply
        std::vector<int> ownOutputs;
        std::vector<std::pair<int, int>> routes;
        double askedAtMs;
        int direct, indirect, unknown;   // the requests that could have brought it
        bool settled;
    };

    class Explain : public ::testing::TestWithParam<ExplainCase> {};
}

// What could have brought a reply: its input's own device, loops and routes,
// or outputs not yet known to pass their messages on or not. Only when
// nothing but its own request could have, it stands alone for its pair.
TEST_P (Explain, CountsEveryRequestThatCouldHaveBroughtAReply)
{
    const auto& c = GetParam();
    RequestLedger ledger (2000.0, 50.0);
    if (! c.ownOutputs.empty())
        describe (ledger, c.ownOutputs, c.routes);
    for (const auto& e : c.history)
    {
        if (e.request == '~')
            ledger.addLoopEcho (e.from, e.port);
        else if (e.request != 0)
            ledger.addRequest (e.port, e.timeMs);
        else
            ledger.addReply (e.port, e.timeMs);
    }
    std::vector<RequestLedger::Reply> replies;
    const int last = ledger.repliesSince (0, replies);
    const auto e = ledger.explain (last, c.askedAtMs);
    EXPECT_EQ (c.direct, e.direct);
    EXPECT_EQ (c.indirect, e.indirect);
    EXPECT_EQ (c.unknown, e.unknown);
    EXPECT_EQ (c.settled, e.settled);
    EXPECT_EQ (c.settled && c.direct == 1 && c.indirect == 0 && c.unknown == 0, e.isOnlyItsRequest());
    if (! c.settled)
    {
        EXPECT_EQ (50.0, e.settledAtMs);
    }
}

INSTANTIATE_TEST_SUITE_P (Replies, Explain, ::testing::Values (
    ExplainCase { "OneRequestOfItsOwnDevice", { { 0, 'A', 1 }, { 1500, 0, 9 } }, { 1 }, {}, 1500, 1, 0, 0, true },
    ExplainCase { "OthersAskedTooNotYetKnown", { { 0, 'A', 8 }, { 0, 'B', 1 }, { 2, 0, 9 } }, { 1 }, {}, 2, 1, 0, 0, false },
    ExplainCase { "OthersAskedTooKnownNotToReach", { { 0, 'A', 8 }, { 0, 'B', 1 }, { 2, 0, 9 }, { 3, '~', 8, 8 } }, { 1 }, {},
                  60, 1, 0, 0, true },
    ExplainCase { "AnotherOutputsCheckCameBackThere", { { 0, 'A', 8 }, { 0, 'B', 1 }, { 2, 0, 9 }, { 3, '~', 9, 8 } }, { 1 },
                  {}, 60, 1, 1, 0, true },
    ExplainCase { "ARouteFromAnotherOutput", { { 0, 'A', 8 }, { 0, 'B', 1 }, { 2, 0, 9 } }, { 1 }, { { 8, 9 } }, 60, 1, 1, 0, true },
    // Midi Through hearing the amplifier through a route: its own request
    // and the amplifier's could both have brought it.
    ExplainCase { "ACopyThroughARoute", { { 0, 'A', 8 }, { 0, 'B', 1 }, { 2, 0, 8 } }, { 1 }, { { 1, 8 } }, 60, 1, 1, 0, true },
    ExplainCase { "OnlyThroughARoute", { { 0, 'A', 2 }, { 2, 0, 9 } }, { 1 }, { { 2, 9 } }, 60, 0, 1, 0, true },
    ExplainCase { "TwoRequestsOfItsOwnOutput", { { 0, 'A', 1 }, { 100, 'B', 1 }, { 150, 0, 9 } }, { 1 }, {}, 150, 2, 0, 0, true },
    ExplainCase { "NothingKnownOfDevices", { { 0, 'A', 1 }, { 1500, 0, 9 } }, {}, {}, 1500, 0, 0, 1, true },
    ExplainCase { "AnswersNoRequest", { { 0, 'A', 1 }, { 2500, 0, 9 } }, { 1 }, {}, 2500, 0, 0, 0, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RequestLedger, RepliesSinceTellsTheRepliesInOrderOnce)
{
    RequestLedger ledger (2000.0);
    ledger.setPorts ({ { 1, 9 } }, { { 9, 9 }, { 7, 7 } });
    std::vector<RequestLedger::Reply> replies;
    EXPECT_EQ (0, ledger.repliesSince (0, replies));
    const int request = ledger.addRequest (1, 0.0);
    ledger.addReply (7, 1.0);
    ledger.addReply (9, 2.0);
    const int seen = ledger.repliesSince (0, replies);
    ASSERT_EQ (2u, replies.size());
    EXPECT_EQ (7, replies[0].inputKey);
    EXPECT_EQ (0, replies[0].request);   // output 1 is not input 7's device
    EXPECT_EQ (9, replies[1].inputKey);
    EXPECT_EQ (request, replies[1].request);
    EXPECT_EQ (1, ledger.outputOf (request));

    replies.clear();
    EXPECT_EQ (seen, ledger.repliesSince (seen, replies));
    EXPECT_TRUE (replies.empty());
}

// A flood of replies long after a request neither answers a newer request
// for it nor grows without bound.
TEST (RequestLedger, OldHistoryIsForgottenWithoutGivingItsRepliesToNewRequests)
{
    RequestLedger ledger (2000.0);
    ledger.setPorts ({ { 1, 9 } }, { { 9, 9 } });
    const int old = ledger.addRequest (1, 0.0);
    for (int i = 0; i < 10000; ++i)
        ledger.addReply (9, 100.0 + i * 0.01);
    EXPECT_TRUE (ledger.isAnswered (old, 9));

    const int fresh = ledger.addRequest (1, 20000.0);
    EXPECT_FALSE (ledger.isAnswered (fresh, 9));
    ledger.addReply (9, 20001.0);
    EXPECT_TRUE (ledger.isAnswered (fresh, 9));
    EXPECT_EQ (20000.0, ledger.lastRequestTime (1));
    EXPECT_LT (ledger.lastRequestTime (2), 0.0);

    std::vector<RequestLedger::Reply> replies;
    ledger.repliesSince (0, replies);
    EXPECT_EQ (1u, replies.size());   // the flood is older than the history kept
}
