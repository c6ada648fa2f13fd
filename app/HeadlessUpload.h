// Voxmark Updater - the upload without a window, for the command line.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ConsoleReport.h"
#include "app/SupportLog.h"
#include "app/UpdateSession.h"

#include <atomic>
#include <memory>

// The window's session (UpdateSession), ticked on the calling thread at the
// panel's interval: find the amplifier, let it settle, apply the
// software-number gate, then upload the preset (or send the A / B toggle),
// each answered by the amplifier. Says on the console what the window's
// status line says, and returns one of CommandLine's exit codes.
//
// A search with nothing to find ends at once: no port named as `portName`
// asks. With no MIDI system it ends at the time limit with a status of its
// own. A signal number stored in `stopSignal` (by a
// signal handler) ends the run at the next tick; a running upload is let end
// first, and never counts as done.
class HeadlessUpload
{
public:
    enum class Task
    {
        upload,
        toggle
    };

    // `ports` must outlive this object; `log` may be null. With a
    // `portName`, only the ports whose name contains it are searched. The
    // preset is the embedded one unless another is given (tests).
    HeadlessUpload (MidiPortSystem& ports, ConsoleReport& report, SupportLog* log,
                    const std::atomic<int>& stopSignal, const juce::String& portName = {},
                    const PresetBaseClass* otherPreset = nullptr);
    ~HeadlessUpload();

    // How long a filter that leaves ports of one direction only may wait
    // for the other's (a device's two ports may be listed one after the other).
    static constexpr double oneDirectionGraceMs = 1000.0;

    // Once per object.
    int run (Task task, double timeoutSeconds);

private:
    int finish (int exitCode, const juce::String& finalState);
    void note (const juce::String& line);
    // Says the status once it changed: a step of its own, or on a terminal
    // the live line while searching.
    void tell (const Status& status, double msLeft);

    ConsoleReport& report;
    SupportLog* const log;
    const std::atomic<int>& stopSignal;
    const juce::String portName;
    juce::String lastTold;
    juce::String progressLabel;
    std::unique_ptr<UpdateSession> session;

    JUCE_DECLARE_NON_COPYABLE (HeadlessUpload)
};
