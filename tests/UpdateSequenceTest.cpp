// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateSequence.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using State = UpdateSequence::State;
using Event = UpdateSequence::Event;

namespace
{
    // The lowest software number the tests have accepted: 1950 passes and 1949 does not. The other
    // numbers in the tables are picked around it, so a change here moves the boundary rows as
    // well.
    constexpr int minimum = 1950;

    // The link and the protocol as the sequence sees them, set by hand. Each
    // connection has a serial of its own; a start for another serial than
    // the link's is refused, as the protocol refuses it.
    struct FakeAmplifier final : UpdateSequence::Amplifier
    {
        bool connected = false;
        int serial = 0;
        // The value -1 stands for a connected amplifier that gives no usable number. It is still
        // read successfully, which is not the same as a failed read.
        int number = -1;
        // No act clears this, so once set it refuses every later start in the case while
        // `connected` stays true.
        bool refuseStart = false;

        bool uploadRunning = false;
        double progress = 0.0;
        bool uploadEnded = false;
        // Has a meaning only once `uploadEnded` is true. A new start leaves the old value in
        // place, and endUpload() writes both together.
        bool delivered = false;

        bool toggleRunning = false;
        bool toggleEnded = false;
        bool toggleAnswered = false;

        int uploadsStarted = 0;
        int togglesStarted = 0;
        // Has to stay 0: an upload and a toggle may never overlap, nor may two of the same kind.
        int startsWhileBusy = 0;

        bool isConnected() const override       { return connected; }
        int getConnectionSerial() const override { return serial; }

        bool readSoftwareNumber (int& n, int& s) const override
        {
            if (! connected)
                return false;
            n = number;
            s = serial;
            return true;
        }

        // A new connection, with another amplifier's number.
        void connect (int softwareNumber)
        {
            connected = true;
            ++serial;
            number = softwareNumber;
        }

        bool refuses (int s) const { return ! connected || refuseStart || s != serial; }

        bool startUpload (int s) override
        {
            startsWhileBusy += uploadRunning || toggleRunning ? 1 : 0;
            if (refuses (s))
                return false;
            ++uploadsStarted;
            uploadRunning = true;
            uploadEnded = false;
            progress = 0.0;
            return true;
        }

        double getUploadProgress() const override { return progress; }
        bool hasUploadEnded() const override      { return uploadEnded; }
        bool wasUploadDelivered() const override  { return delivered; }

        bool startToggle (int s) override
        {
            startsWhileBusy += uploadRunning || toggleRunning ? 1 : 0;
            if (refuses (s))
                return false;
            ++togglesStarted;
            toggleRunning = true;
            toggleEnded = false;
            return true;
        }

        bool hasToggleEnded() const override    { return toggleEnded; }
        bool wasToggleAnswered() const override { return toggleAnswered; }

        // Plays the protocol's end of an upload. Progress goes to 1.0 even when no answer came, so
        // full progress alone does not prove delivery. The link stays connected in both cases,
        // unlike after an unanswered toggle.
        void endUpload (bool answered)
        {
            progress = 1.0;
            uploadRunning = false;
            uploadEnded = true;
            delivered = answered;
        }

        // Ends the running toggle. After an unanswered one the case needs a new `plug` step before
        // the amplifier can be found again.
        void endToggle (bool answered)
        {
            toggleRunning = false;
            toggleEnded = true;
            toggleAnswered = answered;
            if (! answered)
                connected = false;   // the link drops a pair that did not answer
        }
    };

    enum class Act
    {
        tick,           // nothing but the ticks
        plug,           // connected, with `value` as its software number
        unplug,
        swap,           // another connection, with `value` as its number, before a tick saw the first end
        refuseStart,    // the link goes between the check and the start
        upload,         // the user asks for the upload (`value` times)
        toggle,         // the user asks for an A / B toggle (`value` times)
        progress,       // the protocol's progress becomes `value`
        uploadAnswered,
        uploadUnanswered,
        toggleAnswered,
        toggleUnanswered
    };

    // Do `act`, tick `ticks` times, then expect `state`; the last tick
    // returns `event` and every earlier one of the step returns none.
    struct Step
    {
        Act act;
        // A double because it carries a software number, a repeat count or a progress fraction,
        // depending on the act.
        double value;
        // With 0 the act is done and only the state is checked, as `event` is compared on a tick.
        // The lost-connection case uses this to show that a request alone leaves the state at
        // readyToUpload.
        int ticks;
        State state;
        Event event;
        // Compared exactly, and 0.0 is a real expectation; only the negative default skips the
        // check. That is why `done` expects 0.9999999999999999, which is what adding 0.1 ten times
        // gives in doubles.
        double shown = -1.0;   // the shown progress after the ticks, when >= 0
    };

    struct Case
    {
        // Becomes part of the GoogleTest name, so it must be unique and made of letters, digits or
        // underscores.
        const char* name;
        std::vector<Step> steps;
        // Accepted starts only: a refused one adds nothing, so UploadThatCannotStartLooksAgain
        // expects 0.
        int uploads;   // uploads the amplifier was asked to start
        int toggles;   // toggles sent
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // Case. Without it, a failure would print the raw bytes of the parameter.
    void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

    // From the tick that saw the connection to the offered Upload: the
    // number is read on the eleventh tick after it.
    const std::vector<Step> settled = {
        { Act::tick, 0, 9, State::settling, Event::none },
        { Act::tick, 0, 1, State::checkingSoftware, Event::none },
        { Act::tick, 0, 1, State::readyToUpload, Event::softwareAccepted },
    };

    // An upload that ends at once and is answered: "Done" on the eleventh step.
    const std::vector<Step> done = {
        { Act::upload, 1, 1, State::uploading, Event::uploadStarted, 0.0 },
        { Act::uploadAnswered, 0, 10, State::uploading, Event::none, 0.9999999999999999 },
        { Act::tick, 0, 1, State::uploadDone, Event::uploadDone, 0.0 },
    };

    // Builds a new list by copying the parts in order, so `found` and `done` can be reused, even
    // twice in one case.
    std::vector<Step> join (std::initializer_list<std::vector<Step>> parts)
    {
        std::vector<Step> all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    }

    // An amplifier plugged in, up to the offered Upload.
    const std::vector<Step> found = join ({ { { Act::plug, 2000, 1, State::settling, Event::amplifierFound } }, settled });

    const Case cases[] = {
        { "FoundSettledAndAccepted", join ({ found, { { Act::tick, 0, 20, State::readyToUpload, Event::none } } }), 0, 0 },

        { "NoAmplifierNothingHappens", { { Act::tick, 0, 50, State::waitingForDevice, Event::none } }, 0, 0 },

        { "UploadEndsWithDoneOnTheEleventhStep", join ({ found, done }), 1, 0 },

        { "ProgressRisesOneStepATickAndWaitsForTheProtocol",
          join ({ found, {
              { Act::upload, 1, 1, State::uploading, Event::uploadStarted, 0.0 },
              { Act::progress, 0.35, 1, State::uploading, Event::none, 0.1 },
              { Act::tick, 0, 3, State::uploading, Event::none, 0.4 },
              { Act::tick, 0, 5, State::uploading, Event::none, 0.4 },
              { Act::uploadAnswered, 0, 7, State::uploadDone, Event::uploadDone, 0.0 } } }), 1, 0 },

        { "SeveralUploadRequestsBeforeATickStartOne",
          join ({ found, {
              { Act::upload, 3, 1, State::uploading, Event::uploadStarted },
              { Act::uploadAnswered, 0, 11, State::uploadDone, Event::uploadDone },
              { Act::upload, 1, 5, State::uploadDone, Event::none } } }), 1, 0 },

        { "UploadWithoutTheAnswerIsNotDoneAndIsOfferedAgain",
          join ({ found, {
              { Act::upload, 1, 1, State::uploading, Event::uploadStarted },
              { Act::uploadUnanswered, 0, 1, State::disconnected, Event::uploadNotConfirmed, 0.0 },
              { Act::tick, 0, 1, State::waitingForDevice, Event::none } },
              found, done }), 2, 0 },

        { "UploadRequestThatMeetsALostConnectionIsDropped",
          join ({ found, {
              { Act::upload, 1, 0, State::readyToUpload, Event::none },
              { Act::unplug, 0, 1, State::disconnected, Event::connectionLost },
              { Act::tick, 0, 1, State::waitingForDevice, Event::none } },
              found, { { Act::tick, 0, 5, State::readyToUpload, Event::none } } }), 0, 0 },

        { "UploadThatCannotStartLooksAgain",
          join ({ found, {
              { Act::refuseStart, 0, 0, State::readyToUpload, Event::none },
              { Act::upload, 1, 1, State::disconnected, Event::uploadNotStarted },
              { Act::tick, 0, 1, State::waitingForDevice, Event::none } } }), 0, 0 },

        { "ConnectionLostWhileSettlingIsADisconnectionNotANotice",
          { { Act::plug, 2000, 1, State::settling, Event::amplifierFound },
            { Act::unplug, 0, 10, State::checkingSoftware, Event::none },
            { Act::tick, 0, 1, State::disconnected, Event::connectionLost },
            { Act::tick, 0, 1, State::waitingForDevice, Event::none } }, 0, 0 },

        { "LostWhileReadyThenFoundAgain",
          join ({ found, {
              { Act::unplug, 0, 1, State::disconnected, Event::connectionLost },
              { Act::tick, 0, 3, State::waitingForDevice, Event::none } }, found }), 0, 0 },

        { "NotNoticedWhileUploading",
          join ({ found, {
              { Act::upload, 1, 1, State::uploading, Event::uploadStarted },
              { Act::unplug, 0, 5, State::uploading, Event::none } } }), 1, 0 },

        { "TooOldForGood",
          { { Act::plug, 1949, 1, State::settling, Event::amplifierFound },
            { Act::tick, 0, 11, State::softwareTooOld, Event::softwareTooOld },
            { Act::unplug, 0, 3, State::softwareTooOld, Event::none },
            { Act::plug, 2000, 30, State::softwareTooOld, Event::none },
            { Act::upload, 1, 3, State::softwareTooOld, Event::none },
            { Act::toggle, 1, 3, State::softwareTooOld, Event::none } }, 0, 0 },

        { "ToggleAfterDoneIsAnswered",
          join ({ found, done, {
              { Act::toggle, 1, 1, State::uploadDone, Event::toggleStarted },
              { Act::tick, 0, 40, State::uploadDone, Event::none },
              { Act::toggleAnswered, 0, 1, State::uploadDone, Event::toggleAnswered },
              { Act::tick, 0, 5, State::uploadDone, Event::none } } }), 1, 1 },

        { "TogglesGoOneAfterTheOther",
          join ({ found, done, {
              { Act::toggle, 3, 1, State::uploadDone, Event::toggleStarted },
              { Act::toggleAnswered, 0, 1, State::uploadDone, Event::toggleAnswered },
              { Act::tick, 0, 1, State::uploadDone, Event::toggleStarted },
              { Act::toggleAnswered, 0, 1, State::uploadDone, Event::toggleAnswered },
              { Act::tick, 0, 1, State::uploadDone, Event::toggleStarted },
              { Act::toggleAnswered, 0, 1, State::uploadDone, Event::toggleAnswered },
              { Act::tick, 0, 5, State::uploadDone, Event::none } } }), 1, 3 },

        // No claim: the amplifier is looked for again; found again it is a
        // new connection, offered Upload; pending toggles are not sent to it.
        { "UnansweredToggleLooksAgainAndOffersUploadWhenFound",
          join ({ found, done, {
              { Act::toggle, 2, 1, State::uploadDone, Event::toggleStarted },
              { Act::toggleUnanswered, 0, 1, State::disconnected, Event::toggleUnanswered },
              { Act::tick, 0, 1, State::waitingForDevice, Event::none },
              { Act::plug, 2000, 1, State::settling, Event::amplifierFound },
              { Act::tick, 0, 11, State::readyToUpload, Event::softwareAccepted },
              { Act::tick, 0, 5, State::readyToUpload, Event::none } } }), 1, 1 },

        // "Done" belongs to the connection that got it: the next amplifier
        // (or the same one found again) is offered Upload and gets the preset.
        { "DoneStaysWithItsConnection",
          join ({ found, done, {
              { Act::unplug, 0, 1, State::disconnected, Event::connectionLost },
              { Act::tick, 0, 1, State::waitingForDevice, Event::none } },
              found, done }), 2, 0 },

        // Another connection begun before a tick saw the first end: A / B,
        // clicked for the first amplifier, is not sent to the second, which
        // settles, is checked and offered Upload.
        { "AnotherConnectionUnseenAfterDone",
          join ({ found, done, {
              { Act::swap, 2000, 0, State::uploadDone, Event::none },
              { Act::toggle, 1, 1, State::disconnected, Event::connectionLost },
              { Act::tick, 0, 1, State::waitingForDevice, Event::none },
              { Act::tick, 0, 1, State::settling, Event::amplifierFound } },
              settled, done }), 2, 0 },

        // The same while Upload is offered for the first: the click does not
        // send the preset to the second, which gets its own check.
        { "AnotherConnectionUnseenWhileReady",
          join ({ found, {
              { Act::swap, 1949, 0, State::readyToUpload, Event::none },
              { Act::upload, 1, 1, State::disconnected, Event::connectionLost },
              { Act::tick, 0, 1, State::waitingForDevice, Event::none },
              { Act::tick, 0, 1, State::settling, Event::amplifierFound },
              { Act::tick, 0, 11, State::softwareTooOld, Event::softwareTooOld },
              { Act::upload, 1, 3, State::softwareTooOld, Event::none } } }), 0, 0 },

        // While settling: the check finds another connection, which settles too.
        { "AnotherConnectionWhileSettlingSettlesAgain",
          { { Act::plug, 2000, 1, State::settling, Event::amplifierFound },
            { Act::tick, 0, 4, State::settling, Event::none },
            { Act::swap, 1949, 6, State::checkingSoftware, Event::none },
            { Act::tick, 0, 1, State::disconnected, Event::connectionLost },
            { Act::tick, 0, 1, State::waitingForDevice, Event::none },
            { Act::tick, 0, 1, State::settling, Event::amplifierFound },
            { Act::tick, 0, 10, State::checkingSoftware, Event::none },
            { Act::tick, 0, 1, State::softwareTooOld, Event::softwareTooOld } }, 0, 0 },

        { "LostAfterDoneIsNoticed",
          join ({ found, done, {
              { Act::unplug, 0, 1, State::disconnected, Event::connectionLost },
              { Act::toggle, 1, 1, State::waitingForDevice, Event::none },
              { Act::tick, 0, 5, State::waitingForDevice, Event::none } } }), 1, 0 },

        // The command line's --ab: the toggle without an upload.
        { "ToggleWhenReady",
          join ({ found, {
              { Act::toggle, 1, 1, State::readyToUpload, Event::toggleStarted },
              { Act::toggleAnswered, 0, 1, State::readyToUpload, Event::toggleAnswered } } }), 0, 1 },

        { "ToggleThatCannotStartLooksAgain",
          join ({ found, done, {
              { Act::refuseStart, 0, 0, State::uploadDone, Event::none },
              { Act::toggle, 1, 1, State::disconnected, Event::connectionLost } } }), 1, 0 },
    };

    // Holds no state: the test body makes a new amplifier and sequence for each case.
    class Sequence : public ::testing::TestWithParam<Case> {};
}

TEST_P (Sequence, EventsGiveStatesAndOutputs)
{
    FakeAmplifier amp;
    UpdateSequence sequence (amp, minimum);

    int stepNumber = 0;
    for (const auto& step : GetParam().steps)
    {
        ++stepNumber;
        switch (step.act)
        {
            case Act::tick: break;
            case Act::plug:
            case Act::swap: amp.connect (static_cast<int> (step.value)); break;
            case Act::unplug: amp.connected = false; break;
            case Act::refuseStart: amp.refuseStart = true; break;
            case Act::upload: for (int i = 0; i < step.value; ++i) sequence.requestUpload(); break;
            case Act::toggle: for (int i = 0; i < step.value; ++i) sequence.requestToggle(); break;
            case Act::progress: amp.progress = step.value; break;
            case Act::uploadAnswered: amp.endUpload (true); break;
            case Act::uploadUnanswered: amp.endUpload (false); break;
            case Act::toggleAnswered: amp.endToggle (true); break;
            case Act::toggleUnanswered: amp.endToggle (false); break;
        }

        for (int t = 1; t <= step.ticks; ++t)
        {
            const auto event = sequence.tick();
            const auto expected = t < step.ticks ? Event::none : step.event;
            ASSERT_EQ (expected, event) << "step " << stepNumber << ", tick " << t << " of " << step.ticks;
        }
        ASSERT_EQ (step.state, sequence.getState()) << "step " << stepNumber;
        // "Done" goes with A / B, never with an offered Upload.
        if (step.state == State::uploadDone || step.state == State::readyToUpload || step.state == State::uploading)
        {
            ASSERT_EQ (step.state == State::uploadDone, sequence.isDone()) << "step " << stepNumber;
        }
        if (step.shown >= 0.0)
        {
            ASSERT_EQ (step.shown, sequence.getShownProgress()) << "step " << stepNumber;
        }
        ASSERT_LE (sequence.getShownProgress(), 1.0) << "step " << stepNumber;
    }

    EXPECT_EQ (GetParam().uploads, amp.uploadsStarted);
    EXPECT_EQ (GetParam().toggles, amp.togglesStarted);
    EXPECT_EQ (0, amp.startsWhileBusy);
}

// The lambda names each test after its case instead of by index, so a single case can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P (Events, Sequence, ::testing::ValuesIn (cases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The gate, as a table: a number below the minimum, or none (-1), is too old.
TEST (UpdateSequence, SoftwareGate)
{
    const struct { int number; State state; Event event; } gate[] = {
        { 1950, State::readyToUpload, Event::softwareAccepted },
        { 65535, State::readyToUpload, Event::softwareAccepted },
        { 1949, State::softwareTooOld, Event::softwareTooOld },
        { 0, State::softwareTooOld, Event::softwareTooOld },
        { -1, State::softwareTooOld, Event::softwareTooOld },
    };

    for (const auto& g : gate)
    {
        FakeAmplifier amp;
        UpdateSequence sequence (amp, minimum);
        amp.connect (g.number);
        auto event = Event::none;
        for (int t = 0; t < 12; ++t)
            event = sequence.tick();
        EXPECT_EQ (g.state, sequence.getState()) << g.number;
        EXPECT_EQ (g.event, event) << g.number;
        EXPECT_EQ (g.number, sequence.getSoftwareNumber());
    }
}

// What the window shows follows from the state and from "Done".
TEST (UpdateSequence, WhatToShowInEachState)
{
    FakeAmplifier amp;
    UpdateSequence sequence (amp, minimum);

    struct Shown { bool canUpload, canToggle, offersUpload, done; };
    const auto shown = [&] {
        return Shown { sequence.canUpload(), sequence.canToggle(), sequence.offersUpload(), sequence.isDone() };
    };
    const auto expect = [&] (State state, Shown s) {
        ASSERT_EQ (state, sequence.getState());
        const auto now = shown();
        EXPECT_EQ (s.canUpload, now.canUpload) << state;
        EXPECT_EQ (s.canToggle, now.canToggle) << state;
        EXPECT_EQ (s.offersUpload, now.offersUpload) << state;
        EXPECT_EQ (s.done, now.done) << state;
    };

    expect (State::waitingForDevice, { false, false, false, false });
    amp.connect (2000);
    sequence.tick();
    expect (State::settling, { false, false, false, false });
    for (int t = 0; t < 11; ++t)
        sequence.tick();
    expect (State::readyToUpload, { true, false, true, false });
    sequence.requestUpload();
    sequence.tick();
    expect (State::uploading, { false, false, true, false });
    amp.endUpload (true);
    for (int t = 0; t < 11; ++t)
        sequence.tick();
    expect (State::uploadDone, { false, true, true, true });
    amp.connected = false;
    sequence.tick();
    expect (State::disconnected, { false, false, false, true });
    sequence.tick();
    expect (State::waitingForDevice, { false, false, false, true });

    // The next connection: "Done" until its own check, then Upload.
    amp.connect (2000);
    sequence.tick();
    expect (State::settling, { false, false, false, true });
    for (int t = 0; t < 11; ++t)
        sequence.tick();
    expect (State::readyToUpload, { true, false, true, false });
}
