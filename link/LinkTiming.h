// Voxmark Updater - the times the link, the protocol and the front ends agree on.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Change one of these only together with what is written beside it.
namespace LinkTiming
{
    // The longest an amplifier may take to answer a software-number request
    // (one busy storing a preset included). A reply that comes later answers
    // no request: the request is closed unanswered.
    constexpr int answerLimitMs = 2000;

    // How long the link waits for the answer after an upload or a toggle:
    // every answer the amplifier may give, no longer.
    constexpr int answerWaitMs = answerLimitMs;

    // While searching, the port lists are read again at least this often,
    // and a reply wakes the search at once.
    constexpr int roundListenMs = 100;

    // An output is asked again only once its previous request can no longer
    // be answered, so that it never has two requests open and a reply on
    // its amplifier's input answers the one request it has.
    constexpr int requestRepeatMs = answerLimitMs + roundListenMs;

    // Our own messages come back through a loop (Midi Through, a route)
    // within this (measured on a sequencer: about 10 ms); an output asked
    // for the first time is known to relay or not only after it.
    constexpr int loopEchoMs = 50;

    // An output whose messages come back to us relays them to whoever
    // listens, the amplifier too, so a request on it leaves every input's
    // next answer in doubt for the answer limit. It is asked only every
    // fourth round: a pair through a loop is the last resort.
    constexpr int relayRepeatMs = 4 * requestRepeatMs;

    // A port that failed to open is tried again after this long: each try
    // can announce a port to every MIDI program on the desktop, so at most
    // one try per port per second.
    constexpr int reopenRetryMs = requestRepeatMs;

    // With no output or no input there is nothing to ask: the lists are
    // read at this pace, so a device plugged in is still seen promptly.
    constexpr int emptyListMs = 100;

    // The connected link reads the port lists at this pace (and notices a
    // port of its pair that went within it).
    constexpr int connectedPollMs = 25;

    // The front ends' tick, and how many ticks they let pass after the
    // connection before they read the software number.
    constexpr int tickIntervalMs = 25;
    constexpr int settleTicks = 10;

    static_assert (requestRepeatMs > answerLimitMs, "two requests of one output would be open at once");
    static_assert (reopenRetryMs >= 1000, "more than one open per port and second");
    static_assert (loopEchoMs < answerLimitMs, "a loop would be learned too late to matter");
    static_assert (roundListenMs <= answerLimitMs / 4, "the search would read the lists too rarely");
    static_assert (answerWaitMs >= answerLimitMs, "an answer the amplifier may still give would be missed");
}
