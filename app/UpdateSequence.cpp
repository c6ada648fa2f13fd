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
            if (! amplifier.readSoftwareNumber (number))
                return lose (Event::connectionLost);

            softwareNumber = number;
            if (number < minSoftware)
            {
                state = softwareTooOld;
                return Event::softwareTooOld;
            }
            // After "Done" the run's one upload is behind it: A / B again.
            state = delivered ? uploadDone : readyToUpload;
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

    if (! amplifier.isConnected())
        return lose (Event::connectionLost);

    if (state == readyToUpload && uploadRequested)
    {
        uploadRequested = false;
        shownProgress = 0.0;
        if (! amplifier.startUpload())
            return lose (Event::uploadNotStarted);
        state = uploading;
        return Event::uploadStarted;
    }

    if (togglesRequested > 0)
    {
        --togglesRequested;
        if (! amplifier.startToggle())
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
    delivered = true;
    state = uploadDone;
    return Event::uploadDone;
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
