// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateSequence.h"

UpdateSequence::UpdateSequence (Amplifier& a, int minimum)
    : amplifier (a), minSoftware (minimum)
{
}

bool UpdateSequence::offersUpload() const noexcept
{
    return state == readyToUpload || state == uploading || state == uploadDone;
}

UpdateSequence::Event UpdateSequence::tick()
{
    switch (state)
    {
        case waitingForDevice:
            if (! amplifier.isConnected())
                return Event::none;
            foundSerial = amplifier.getConnectionSerial();
            settleTicks = settlingTicks;
            state = settling;
            return Event::amplifierFound;

        case settling:
            // The connection is not asked again until the check.
            if (--settleTicks <= 0)
                state = checkingSoftware;
            return Event::none;

        case checkingSoftware:
        {
            // Only a number read from a connected amplifier is judged: a
            // connection lost while settling is a disconnection, not an old
            // amplifier.
            int number = -1;
            int serial = 0;
            if (! amplifier.readSoftwareNumber (number, serial))
                return lose (Event::connectionLost);
            // Another connection began while this one settled: it settles too.
            if (serial != foundSerial)
                return lose (Event::connectionLost);

            checkedSerial = serial;
            softwareNumber = number;
            // "Done" stays with the connection that got it: any other one,
            // even the same amplifier found again, is offered Upload.
            if (serial != doneSerial)
                doneSerial = 0;
            if (number < minSoftware)
            {
                state = softwareTooOld;
                return Event::softwareTooOld;
            }
            // The connection that got "Done", checked again: A / B again.
            state = doneSerial != 0 ? uploadDone : readyToUpload;
            return Event::softwareAccepted;
        }

        case readyToUpload:
        case uploadDone:
            return connectedStep();

        case uploading:
            return followUpload();

        case disconnected:
            state = waitingForDevice;
            return Event::none;

        case softwareTooOld:
        default:
            return Event::none;
    }
}

UpdateSequence::Event UpdateSequence::connectedStep()
{
    // A toggle on its way ends first: its answer, or its lack, is the news.
    if (toggleRunning)
    {
        if (! amplifier.hasToggleEnded())
            return Event::none;
        toggleRunning = false;
        return amplifier.wasToggleAnswered() ? Event::toggleAnswered : lose (Event::toggleUnanswered);
    }

    // The check holds only for the connection it was made on, even if the
    // link went and came back between two ticks.
    if (! onCheckedConnection())
        return lose (Event::connectionLost);

    if (state == readyToUpload && uploadRequested)
    {
        uploadRequested = false;
        shownProgress = 0.0;
        if (! amplifier.startUpload (checkedSerial))
            return lose (Event::uploadNotStarted);
        state = uploading;
        return Event::uploadStarted;
    }

    if (togglesRequested > 0)
    {
        --togglesRequested;
        if (! amplifier.startToggle (checkedSerial))
            return lose (Event::connectionLost);
        toggleRunning = true;
        return Event::toggleStarted;
    }

    return Event::none;
}

UpdateSequence::Event UpdateSequence::followUpload()
{
    // One step a tick at most, so that even an upload that ends at once
    // rises over eleven ticks: ten steps of 0.1 stay below 1.0.
    if (amplifier.getUploadProgress() > shownProgress)
        shownProgress += progressStep;

    if (! amplifier.hasUploadEnded())
        return Event::none;

    if (! amplifier.wasUploadDelivered())
    {
        // Not claimed: Upload is offered again once the amplifier is found.
        shownProgress = 0.0;
        return lose (Event::uploadNotConfirmed);
    }

    if (shownProgress < 1.0)
        return Event::none;

    shownProgress = 0.0;
    // Started on the checked connection, and answered on it after the last byte.
    doneSerial = checkedSerial;
    state = uploadDone;
    return Event::uploadDone;
}

bool UpdateSequence::onCheckedConnection() const
{
    return amplifier.isConnected() && amplifier.getConnectionSerial() == checkedSerial;
}

UpdateSequence::Event UpdateSequence::lose (Event why)
{
    // Requests made for the amplifier that went are not carried over to the
    // next one.
    uploadRequested = false;
    togglesRequested = 0;
    state = disconnected;
    return why;
}
