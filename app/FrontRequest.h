// Voxmark Updater - a second start of the window brings the running one to the front.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/InstanceLock.h"

#include <juce_events/juce_events.h>

#include <functional>

#if JUCE_LINUX
// Linux: the window that holds the single-instance lock listens on a Unix
// socket, "<name>.front" (0600) beside the lock file in the user's private
// folder. A second start connects, sends one fixed line and waits for the
// answer. Only the user's own processes are served (the folder is theirs,
// and the peer's uid is checked); at most the request's length is read, with
// a deadline, and anything but the exact line is dropped unanswered.
//
// Windows has JUCE's own message to the first instance for this
// (anotherInstanceStarted).
class FrontRequestListener final : private juce::Thread,
                                   private juce::AsyncUpdater
{
public:
    // `onRequest` runs on the message thread; requests that arrive before it
    // has run are one.
    FrontRequestListener (const juce::String& name, const InstanceLock::Folder& folder,
                          std::function<void()> onRequest);
    ~FrontRequestListener() override;

    // Only the holder of the lock of the same name may listen: a socket left
    // by a window that was killed is replaced. False, with getError(), when
    // the socket cannot be made.
    bool start();
    juce::String getError() const { return error; }

    enum class Result
    {
        answered,     // the running window has the request
        noListener,   // nothing listens (within `waitMs`)
        noAnswer      // something listens but did not answer in time, or not as a window does
    };

    // Asks the window listening under `name` in `folder` to come to the front.
    // A window that is starting holds the lock before it listens: connecting
    // is tried again for up to `waitMs`, and the answer awaited as long.
    static Result request (const juce::String& name, const InstanceLock::Folder& folder, int waitMs);

    static juce::File getSocketFile (const juce::String& name, const InstanceLock::Folder& folder);

    static constexpr const char requestLine[] = "voxmark-updater: to the front\n";
    static constexpr const char answerLine[] = "ok\n";

private:
    void run() override;
    void serve (int connection);
    void handleAsyncUpdate() override;

    const juce::File socketFile;
    const std::function<void()> onRequest;
    juce::String error;
    int listening = -1;             // set before the thread starts, closed after it ends
    int wakeRead = -1, wakeWrite = -1;   // a byte written ends the thread

    JUCE_DECLARE_NON_COPYABLE (FrontRequestListener)
};
#endif
