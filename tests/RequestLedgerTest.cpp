// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/RequestLedger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // One event of a history: a request on an output (named by its letter,
    // so that a case can ask about it), or a reply on an input.
    struct Entry
    {
        double timeMs;
        char request;    // 'A', 'B', ... for a request; 0 for a reply
        int port;        // the output of a request, the input of a reply
    };

    struct LedgerCase
    {
        const char* name;
        std::vector<Entry> history;
        int input;
        std::vector<int> reach;         // empty: any output
        std::string answered;           // the requests answered, in letter order
    };

    class Ledger : public ::testing::TestWithParam<LedgerCase> {};
}

TEST_P (Ledger, ARepliesAnswersTheOldestOpenRequestThatCouldReachIt)
{
    const auto& c = GetParam();
    RequestLedger ledger (2000.0);
    std::vector<std::pair<char, int>> ids;
    for (const auto& e : c.history)
    {
        if (e.request != 0)
            ids.emplace_back (e.request, ledger.addRequest (e.port, e.timeMs));
        else
            ledger.addReply (e.port, e.timeMs);
    }

    const auto reach = c.reach.empty() ? RequestLedger::Reach::anyOutput() : RequestLedger::Reach::only (c.reach);
    std::string answered;
    for (const auto& [letter, id] : ids)
        if (ledger.isAnswered (id, c.input, reach))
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
    // Whether another output's request could take the reply is the asker's
    // knowledge: with it in reach the older request takes it.
    LedgerCase { "OutputOutOfReachIsPassedOver", { { 0, 'A', 2 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, { 1 }, "B" },
    LedgerCase { "AnyOutputTakesTheOldest", { { 0, 'A', 2 }, { 100, 'B', 1 }, { 150, 0, 9 } }, 9, {}, "A" },
    LedgerCase { "RepliesBeyondTheRequestsAnswerNothingLater", { { 0, 0, 9 }, { 1, 0, 9 }, { 10, 'A', 1 }, { 20, 0, 9 } }, 9, { 1 }, "A" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RequestLedger, OpenUntilIsWhenTheLastUnansweredRequestExpires)
{
    RequestLedger ledger (2000.0);
    ledger.addRequest (1, 0.0);
    ledger.addRequest (2, 10.0);
    ledger.addRequest (3, 20.0);
    ledger.addReply (9, 30.0);   // taken by output 1's request

    EXPECT_EQ (2020.0, ledger.openUntil (9, RequestLedger::Reach::anyOutput(), 40.0));
    EXPECT_EQ (2010.0, ledger.openUntil (9, RequestLedger::Reach::only ({ 1, 2 }), 40.0));
    EXPECT_EQ (40.0, ledger.openUntil (9, RequestLedger::Reach::only ({ 1 }), 40.0));
    EXPECT_EQ (2500.0, ledger.openUntil (9, RequestLedger::Reach::anyOutput(), 2500.0));   // all expired
}

TEST (RequestLedger, RepliesSinceTellsTheInputsInOrderOnce)
{
    RequestLedger ledger (2000.0);
    std::vector<int> inputs;
    EXPECT_EQ (0, ledger.repliesSince (0, inputs));
    ledger.addReply (7, 1.0);
    ledger.addReply (9, 2.0);
    const int seen = ledger.repliesSince (0, inputs);
    EXPECT_EQ ((std::vector<int> { 7, 9 }), inputs);

    inputs.clear();
    EXPECT_EQ (seen, ledger.repliesSince (seen, inputs));
    EXPECT_TRUE (inputs.empty());
}

// A flood of replies long after a request neither answers a newer request
// for it nor grows without bound.
TEST (RequestLedger, OldHistoryIsForgottenWithoutGivingItsRepliesToNewRequests)
{
    RequestLedger ledger (2000.0);
    ledger.addRequest (1, 0.0);
    for (int i = 0; i < 10000; ++i)
        ledger.addReply (9, 100.0 + i * 0.01);

    const int fresh = ledger.addRequest (1, 20000.0);
    EXPECT_FALSE (ledger.isAnswered (fresh, 9, RequestLedger::Reach::only ({ 1 })));
    ledger.addReply (9, 20001.0);
    EXPECT_TRUE (ledger.isAnswered (fresh, 9, RequestLedger::Reach::only ({ 1 })));
    EXPECT_EQ (20000.0, ledger.lastRequestTime (1));
    EXPECT_LT (ledger.lastRequestTime (2), 0.0);
}
