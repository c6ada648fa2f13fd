// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/BasicSysexProtocolClass.h"

#include "link/SysexFrame.h"

#include <algorithm>

BasicSysexProtocolClass::BasicSysexProtocolClass (InterfaceBaseClass* link, const PresetBaseClass* presetRecord)
    : ProtocolBaseClass (link, presetRecord)
{
}

BasicSysexProtocolClass::~BasicSysexProtocolClass()
{
    // An upload is bounded (at most 128 frames, about 2.6 s) and is never
    // killed: a killed thread could die holding the link's send lock.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void BasicSysexProtocolClass::Upload()
{
    StartUpload (deviceInterface->getConnectionSerial());
}

bool BasicSysexProtocolClass::StartUpload (int serial)
{
    if (isBusy() || ! isLinkOn (serial))
        return false;

    task = Task::upload;
    taskEnded.store (false);
    connectionSerial.store (serial);
    updateProgress.store (0.0);
    delivered.store (false);
    updateState.store (stateSending);
    if (startThread())
        return true;
    updateState.store (stateFinished);   // not delivered
    taskEnded.store (true);
    return false;
}

bool BasicSysexProtocolClass::Toggle()
{
    return Toggle (deviceInterface->getConnectionSerial());
}

bool BasicSysexProtocolClass::Toggle (int serial)
{
    if (isBusy() || ! isLinkOn (serial))
        return false;

    task = Task::toggle;
    taskEnded.store (false);
    connectionSerial.store (serial);
    toggleState.store (toggleWaiting);
    if (startThread())
        return true;
    toggleState.store (toggleUnanswered);
    taskEnded.store (true);
    return false;
}

bool BasicSysexProtocolClass::isBusy()
{
    if (! isThreadRunning())
        return false;
    return ! (taskEnded.load() && waitForThreadToExit (stopWaitMs));
}

void BasicSysexProtocolClass::Undo()
{
    deviceInterface->TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0);
}

void BasicSysexProtocolClass::Stop()
{
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        waitForThreadToExit (stopWaitMs);
    }
}

bool BasicSysexProtocolClass::isLinkOn (int serial) const
{
    return serial != 0 && deviceInterface->IsConnected() && deviceInterface->getConnectionSerial() == serial;
}

bool BasicSysexProtocolClass::stillConnected() const
{
    return isLinkOn (connectionSerial.load());
}

//==============================================================================
void BasicSysexProtocolClass::run()
{
    if (task == Task::toggle)
    {
        SendToggleAndConfirm();
        return;
    }

    // Runs to its end once started; the exit flag is not polled.
    if (preset->getSize() <= singleMessageLimit)
        sendWhole();
    else
        sendFrames();

    // Handed over is not arrived: the amplifier's answer on the same pair
    // after the last byte is.
    if (updateProgress.load() >= 1.0 && stillConnected())
        delivered.store (deviceInterface->ConfirmWithAmplifier (answerWaitMs) && stillConnected());

    taskEnded.store (true);   // before the result: whoever sees it sees this
    updateState.store (stateFinished);
}

void BasicSysexProtocolClass::SendToggleAndConfirm()
{
    unsigned char frame[SysexFrame::overhead];
    const int length = SysexFrame::build (frame, deviceInterface->getDeviceModelID(), SysexFrame::cmdAbToggle, nullptr, 0);

    // As for an upload: sent is not arrived; the amplifier's answer on the
    // same pair after it is.
    const bool answered = deviceInterface->TxOnPair (frame, static_cast<unsigned long> (length), connectionSerial.load())
                          && stillConnected()
                          && deviceInterface->ConfirmWithAmplifier (answerWaitMs)
                          && stillConnected();
    taskEnded.store (true);
    toggleState.store (answered ? toggleAnswered : toggleUnanswered);
}

void BasicSysexProtocolClass::SendPresetInOnePackage()
{
    connectionSerial.store (deviceInterface->getConnectionSerial());
    sendWhole();
}

void BasicSysexProtocolClass::SendPresetInMultiplePackages()
{
    connectionSerial.store (deviceInterface->getConnectionSerial());
    sendFrames();
}

void BasicSysexProtocolClass::sendWhole()
{
    const juce::uint32 size = preset->getSize();
    const unsigned char* message = preset->getCodePtr();
    const unsigned char model = deviceInterface->getDeviceModelID();

    if (message == nullptr || size == 0 || message[0] != SysexFrame::start)
        return;

    unsigned char buffer[singleMessageBuffer];
    int count = 0;

    for (juce::uint32 i = 0; i < size; ++i)
    {
        if (count == singleMessageBuffer)
            return;   // too long for one message: nothing is sent

        buffer[count++] = i == static_cast<juce::uint32> (SysexFrame::modelPos) ? model : message[i];

        if (message[i] == SysexFrame::end)
            break;
    }

    // Only on the pair of the connection the upload is bound to.
    const bool sent = deviceInterface->TxOnPair (buffer, static_cast<unsigned long> (count), connectionSerial.load());

    if (sent && stillConnected())
        updateProgress.store (1.0);
}

void BasicSysexProtocolClass::sendFrames()
{
    const juce::uint32 size = preset->getSize();
    const unsigned char* message = preset->getCodePtr();

    // The packed payload lies between the seven header bytes and the closing F7.
    if (message == nullptr || size <= static_cast<juce::uint32> (SysexFrame::overhead))
        return;

    const juce::uint32 packedCount = size - static_cast<juce::uint32> (SysexFrame::overhead);
    if (packedCount > static_cast<juce::uint32> (2 * presetDataBuffer)
        || Drv8x7UnpackedSize (static_cast<int> (packedCount)) > presetDataBuffer)
        return;   // more preset data than the frame path handles: refused

    unsigned char data[presetDataBuffer];
    const int n = Drv8x7Unpack (data, message + SysexFrame::payloadPos, static_cast<int> (packedCount));

    const auto frameCount = static_cast<unsigned char> (n / presetDataPerFrame
                                                        + (n % presetDataPerFrame != 0 ? 1 : 0));
    int offset = 0;

    for (int frameNumber = 1; frameNumber <= frameCount; ++frameNumber)
    {
        // A lost connection ends the upload: the rest would go to whatever
        // port the link tries next, and the amplifier has an incomplete preset.
        if (! stillConnected())
            return;

        const int length = std::min (n - offset, presetDataPerFrame);
        SendFrame (static_cast<unsigned char> (frameNumber), frameCount, data + offset,
                   static_cast<unsigned int> (length));
        offset += length;

        if (! stillConnected())
            return;

        updateProgress.store (static_cast<double> (frameNumber) / static_cast<double> (frameCount));
    }
}

void BasicSysexProtocolClass::SendFrame (unsigned char frameNumber, unsigned char frameCount,
                                         const unsigned char* data, unsigned int length)
{
    length = std::min (length, static_cast<unsigned int> (presetDataPerFrame));
    const unsigned char model = deviceInterface->getDeviceModelID();

    unsigned char frameData[2 + presetDataPerFrame];
    frameData[0] = frameNumber;
    frameData[1] = frameCount;
    std::copy (data, data + length, frameData + 2);

    unsigned char frame[frameBuffer];
    const int frameLength = SysexFrame::build (frame, model, SysexFrame::cmdUploadFrame, frameData, static_cast<int> (length) + 2);
    deviceInterface->TxOnPair (frame, static_cast<unsigned long> (frameLength), connectionSerial.load());

    juce::Thread::sleep (pauseAfterFrameMs);
}
