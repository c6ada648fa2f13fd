// Voxmark Updater - the upload protocol: one message, or numbered frames.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/LinkTiming.h"
#include "upload/ProtocolBaseClass.h"

#include <atomic>

// Sends a preset message of up to 576 bytes as it is stored (with the
// connected amplifier's model put in), and a longer one as upload frames of
// at most 64 preset data bytes, 20 ms apart, only ever on the pair of the
// connection the upload was started for (by its serial, the link's
// getConnectionSerial). After the last byte the
// amplifier is asked for its software number on the same pair: only its
// answer, within answerWaitMs, makes the upload delivered.
//
// The A / B toggle goes the same way on the same thread: sent on the pair,
// then the amplifier is asked to answer; only its answer makes it arrived.
//
// The update progress (0.0 .. 1.0) and state, and the toggle state, are
// written by the protocol thread and polled by the message thread. Before the first accepted Upload
// they are 0.0 and `noUploadYet`. The progress reaches 1.0 only when the link
// stayed connected until the last byte was handed to it; an upload that
// finishes (state 3) without WasDelivered() did not reach the amplifier, or
// the amplifier did not say so.
class BasicSysexProtocolClass : public ProtocolBaseClass
{
public:
    static constexpr int noUploadYet = 0;
    static constexpr int stateSending = 2;
    static constexpr int stateFinished = 3;

    enum ToggleState
    {
        noToggleYet = 0,
        toggleWaiting = 1,      // sent, or about to be; waiting for the answer
        toggleAnswered = 2,
        toggleUnanswered = 3    // not sent, or no answer: it may not have arrived
    };

    static constexpr juce::uint32 singleMessageLimit = 576;
    static constexpr int singleMessageBuffer = 2048;
    static constexpr int presetDataBuffer = 8192;
    static constexpr int presetDataPerFrame = 64;
    static constexpr int frameBuffer = 128;
    static constexpr int pauseAfterFrameMs = 20;
    static constexpr int stopWaitMs = 5000;
    // An amplifier may be busy storing what it just got.
    static constexpr int answerWaitMs = LinkTiming::answerWaitMs;

    BasicSysexProtocolClass (InterfaceBaseClass* link, const PresetBaseClass* presetRecord);
    ~BasicSysexProtocolClass() override;

    // Message thread.
    // Starts an upload on the link's connection of the moment.
    void Upload() override;
    // Starts the upload on the connection with `serial`, saying whether it
    // started: false, and nothing sent, while the thread runs or when that
    // connection is not the link's (ended, or another one began).
    bool StartUpload (int serial);
    double GetUpdateProgress() const { return updateProgress.load(); }
    int GetUpdateState() const        { return updateState.load(); }
    // Finished, every byte handed over while connected, and the amplifier
    // answered on the pair afterwards.
    bool WasDelivered() const         { return updateState.load() == stateFinished && delivered.load(); }
    // Sends the toggle at once, unconfirmed; nothing while not connected.
    void Undo();
    // Starts the toggle and its confirmation on the protocol thread, on the
    // connection with `serial`: false, and nothing sent, while the thread
    // runs or when that connection is not the link's.
    bool Toggle (int serial);
    // The same on the link's connection of the moment.
    bool Toggle();
    int GetToggleState() const        { return toggleState.load(); }
    void Stop();

    // Protocol thread.
    void run() override;
    // Also callable while the thread is not running: the preset goes on the
    // link's connection of the moment.
    void SendPresetInOnePackage();
    void SendPresetInMultiplePackages();
    // On the connection the sending is bound to.
    void SendFrame (unsigned char frameNumber, unsigned char frameCount,
                    const unsigned char* data, unsigned int length);

private:
    enum class Task
    {
        upload,
        toggle
    };

    void SendToggleAndConfirm();
    void sendWhole();
    void sendFrames();

    // True while a task runs. A task's result is published as its last step,
    // so a caller that saw it may come before the thread has ended: that
    // short end is waited out.
    bool isBusy();
    // True while the connection with `serial` is the link's.
    bool isLinkOn (int serial) const;
    // True while the connection the sending is bound to lasts.
    bool stillConnected() const;

    std::atomic<double> updateProgress { 0.0 };
    std::atomic<bool> delivered { false };
    // The connection the sending is bound to: set before the thread starts
    // (or by a direct call), read by the sending.
    std::atomic<int> connectionSerial { 0 };
    std::atomic<int> updateState { noUploadYet };
    std::atomic<int> toggleState { noToggleYet };
    Task task = Task::upload;   // set only while the thread is not running
    std::atomic<bool> taskEnded { true };   // the task's result is published

    JUCE_DECLARE_NON_COPYABLE (BasicSysexProtocolClass)
};
