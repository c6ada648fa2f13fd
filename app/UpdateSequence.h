// Voxmark Updater - the update procedure, shared by the window and the command line.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/LinkTiming.h"

// Wait for the amplifier, let it settle for ten ticks, read and gate its
// software number, upload on request, follow the upload to an answered end,
// then toggle A / B on request, each toggle answered by the amplifier too.
// The check, and "Done", belong to the connection they were made on: the
// link found on another connection, even one the sequence never saw begin,
// is a lost connection, and a new one starts again from its settling and
// its own check.
//
// A front end calls tick() every LinkTiming::tickIntervalMs; each tick carries
// out one step and returns what happened in it, and the getters say what to
// show. The window ticks from its timer, the command line from its loop; no
// step blocks, so both stay responsive. Not thread-safe: one thread drives it.
class UpdateSequence
{
public:
    // What the sequence asks of the link and the upload protocol. Every
    // connection of the link has a serial of its own; a check, an upload and
    // a toggle each belong to the one they were made on.
    class Amplifier
    {
    public:
        virtual ~Amplifier() = default;

        virtual bool isConnected() const = 0;
        // The serial of the link's latest connection.
        virtual int getConnectionSerial() const = 0;
        // The number read from the amplifier connected throughout the call,
        // and the serial of that connection; false when none is connected.
        virtual bool readSoftwareNumber (int& number, int& serial) const = 0;

        // Starts the upload on the connection with `serial`: false, and
        // nothing started, unless that connection is the link's and lasts.
        virtual bool startUpload (int serial) = 0;
        virtual double getUploadProgress() const = 0;
        virtual bool hasUploadEnded() const = 0;
        // The amplifier answered after the last byte of the upload that ended.
        virtual bool wasUploadDelivered() const = 0;

        // Sends the A / B toggle on the connection with `serial` and asks the
        // amplifier to answer after it. False, and nothing sent, unless that
        // connection is the link's and lasts.
        virtual bool startToggle (int serial) = 0;
        virtual bool hasToggleEnded() const = 0;
        virtual bool wasToggleAnswered() const = 0;
    };

    // The values are the window's panel states, as its log names them.
    enum State
    {
        waitingForDevice = 0,
        settling = 1,
        checkingSoftware = 2,
        readyToUpload = 3,
        uploading = 4,
        disconnected = 5,
        softwareTooOld = 6,
        uploadDone = 7
    };

    // What one tick did, for the front ends to report.
    enum class Event
    {
        none,
        amplifierFound,       // settling begins
        softwareAccepted,     // Upload offered, or A / B again on the connection that got "Done"
        softwareTooOld,       // for good
        connectionLost,
        uploadStarted,
        uploadNotStarted,     // the checked connection went before the start
        uploadDone,           // the amplifier answered after the last byte
        uploadNotConfirmed,   // ended without that answer; looking again
        toggleStarted,
        toggleAnswered,
        toggleUnanswered      // may not have arrived; looking again
    };

    static constexpr int settlingTicks = LinkTiming::settleTicks;
    static constexpr double progressStep = 0.1;

    // `amplifier` must outlive the sequence. A number below `minSoftware`,
    // or none, is too old.
    UpdateSequence (Amplifier& amplifier, int minSoftware);

    Event tick();

    // Taken by the next tick in `readyToUpload`; dropped when the connection
    // is lost first. Several before that tick count as one.
    void requestUpload() noexcept                { uploadRequested = true; }
    // Each request sends one toggle, one after the other, while an amplifier
    // is connected and checked and no upload runs; pending ones are dropped
    // when the connection is lost.
    void requestToggle() noexcept                { ++togglesRequested; }

    State getState() const noexcept              { return state; }
    // Follows the upload's progress in steps of progressStep, one a tick at
    // most; back to 0 at "Done".
    double getShownProgress() const noexcept     { return shownProgress; }
    // The number read by the last software check (-1 before one).
    int getSoftwareNumber() const noexcept       { return softwareNumber; }
    bool isTogglePending() const noexcept        { return toggleRunning || togglesRequested > 0; }
    // Ready or done with nothing asked and no toggle on its way: only a lost
    // connection or a new request can move the sequence from here.
    bool isAtRest() const noexcept
    {
        return (state == readyToUpload || state == uploadDone) && ! uploadRequested && ! isTogglePending();
    }

    // What the window shows.
    bool canUpload() const noexcept              { return state == readyToUpload; }
    bool canToggle() const noexcept              { return state == uploadDone; }
    // "Upload" rather than "Not connected" on the upload button.
    bool offersUpload() const noexcept;
    // "Done" on the bar rather than the percentage: the upload was answered
    // on the connection last checked, or on the last one while no other has
    // been checked since.
    bool isDone() const noexcept                 { return doneSerial != 0; }

private:
    Event followUpload();
    Event connectedStep();
    Event lose (Event why);
    bool onCheckedConnection() const;

    Amplifier& amplifier;
    const int minSoftware;
    State state = waitingForDevice;
    int settleTicks = 0;
    double shownProgress = 0.0;
    int softwareNumber = -1;
    bool uploadRequested = false;
    int togglesRequested = 0;
    bool toggleRunning = false;
    // Serials of the link's connections (0: none): the one seen at
    // amplifierFound, the one the software check was made on, and the one
    // whose amplifier answered after the upload's last byte.
    int foundSerial = 0;
    int checkedSerial = 0;
    int doneSerial = 0;
};
