// Voxmark Updater - the upload without a window, for the command line.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ConsoleReport.h"
#include "app/LinkedAmplifier.h"
#include "app/SupportLog.h"
#include "app/UpdateSequence.h"
#include "link/MidiInterfaceClass.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetBaseClass.h"

#include <atomic>
#include <memory>

// The window's update sequence (UpdateSequence), ticked on the calling thread
// at the panel's interval, with the same link and protocol: find the
// amplifier, let it settle, apply the software-number gate, then upload the
// preset (or send the A / B toggle), each answered by the amplifier. Reports
// the steps on the console and returns one of CommandLine's exit codes.
//
// A signal number stored in `stopSignal` (by a signal handler) ends the run at
// the next tick; a running upload is let end first, and never counts as done.
class HeadlessUpload
{
public:
    enum class Task
    {
        upload,
        toggle
    };

    // `ports` and `preset` must outlive this object; `log` may be null. With
    // a `portName`, only the ports whose name contains it are searched.
    HeadlessUpload (MidiPortSystem& ports, const PresetBaseClass& preset, ConsoleReport& report,
                    SupportLog* log, const std::atomic<int>& stopSignal, const juce::String& portName = {});
    ~HeadlessUpload();

    // Once per object.
    int run (Task task, double timeoutSeconds);

private:
    int finish (int exitCode, const juce::String& finalState);
    void note (const juce::String& line);

    const PresetBaseClass& preset;
    ConsoleReport& report;
    SupportLog* const log;
    const std::atomic<int>& stopSignal;
    Compatibility compatibility;
    const juce::String portName;

    // The protocol goes before the link its thread uses.
    std::unique_ptr<MidiInterfaceClass> link;
    std::unique_ptr<BasicSysexProtocolClass> protocol;
    std::unique_ptr<LinkedAmplifier> amplifier;
    std::unique_ptr<UpdateSequence> sequence;

    JUCE_DECLARE_NON_COPYABLE (HeadlessUpload)
};
