// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HeadlessUpload.h"

#include "app/CommandLine.h"
#include "app/ContentComp.h"
#include "app/Texts.h"
#include "link/LinkTiming.h"

#include <thread>

namespace
{
    juce::String hexByte (int value)
    {
        return "0x" + juce::String::toHexString (value).paddedLeft ('0', 2).toUpperCase();
    }

    // "30 s", "0.25 s": to the millisecond, without trailing zeros.
    juce::String seconds (double s)
    {
        auto text = juce::String (s, 3);
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text + " s";
    }
}

HeadlessUpload::HeadlessUpload (MidiPortSystem& ports, const PresetBaseClass& presetRecord,
                                ConsoleReport& consoleReport, SupportLog* supportLog,
                                const std::atomic<int>& signalNumber)
    : preset (presetRecord),
      report (consoleReport),
      log (supportLog),
      stopSignal (signalNumber),
      link (std::make_unique<MidiInterfaceClass> (true, true, ports)),
      protocol (std::make_unique<BasicSysexProtocolClass> (link.get(), &preset))
{
    if (log != nullptr)
        link->setTrace ([l = log] (const juce::String& line) { l->write (line); });
}

HeadlessUpload::~HeadlessUpload()
{
    // The protocol's thread ends before the link closes the ports it sends on.
    protocol.reset();
    link.reset();
}

void HeadlessUpload::note (const juce::String& line)
{
    if (log != nullptr)
        log->write (line);
}

int HeadlessUpload::finish (int exitCode, const juce::String& finalState)
{
    // The link's thread traces until it ends: the final state is the last line.
    protocol.reset();
    link.reset();
    note ("final state: " + finalState + " (exit " + juce::String (exitCode) + ")");
    return exitCode;
}

int HeadlessUpload::run (Task task, double timeoutSeconds)
{
    const bool upload = task == Task::upload;
    note (juce::String ("Voxmark Updater ") + JUCE_APPLICATION_VERSION_STRING + ", command line: "
          + (upload ? "--upload" : "--ab") + ", timeout " + seconds (timeoutSeconds));

    if (! link->findDeviceThread (compatibility.modelIDs))
        return finish (CommandLine::exitFailure, "the link did not start");

    report.step ("Looking for the amplifier (up to " + seconds (timeoutSeconds) + ")");

    const double deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    auto stage = Stage::waiting;
    int settleTicks = 0;
    double shownProgress = 0.0;
    const auto label = "Uploading the " + preset.getPresetName() + " Voxmark";

    for (;; std::this_thread::sleep_for (std::chrono::milliseconds (LinkTiming::tickIntervalMs)))
    {
        if (const int signal = stopSignal.load(); signal != 0)
        {
            const bool wasUploading = stage == Stage::uploading;
            // An upload is not cut short: the protocol's thread runs to its end.
            protocol->Stop();
            report.problem (wasUploading ? "Interrupted during the upload; the Voxmark may not have arrived."
                                         : "Interrupted.");
            return finish (CommandLine::exitSignalBase + signal,
                           "interrupted by signal " + juce::String (signal)
                               + (wasUploading ? " during the upload" : ""));
        }

        switch (stage)
        {
            case Stage::waiting:
                if (link->IsConnected())
                {
                    settleTicks = LinkTiming::settleTicks;
                    stage = Stage::settling;
                }
                else if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                {
                    report.problem ("No amplifier answered within " + seconds (timeoutSeconds)
                                    + ". Check that it is switched on and connected by USB.");
                    return finish (CommandLine::exitNoAmplifier,
                                   "no amplifier found within " + seconds (timeoutSeconds));
                }
                break;

            case Stage::settling:
            {
                if (! link->IsConnected())
                {
                    stage = Stage::waiting;
                    break;
                }
                if (--settleTicks > 0)
                    break;

                // The same gate as the window's: a number read from the
                // connected amplifier (one that sent none reads -1 and fails
                // it); a connection lost meanwhile means looking again.
                int software = -1;
                if (! link->getConnectedSwSvnNo (software))
                {
                    stage = Stage::waiting;
                    break;
                }
                report.step ("Amplifier found: model " + hexByte (link->getDeviceModelID())
                             + ", software number " + juce::String (software));
                if (software < compatibility.minSwSvnNo)
                {
                    report.problem (strUpdateSwText.trimEnd());
                    return finish (CommandLine::exitSoftwareTooOld,
                                   "software too old: " + juce::String (software) + ", "
                                       + juce::String (compatibility.minSwSvnNo) + " needed");
                }

                if (! upload)
                {
                    protocol->Undo();
                    // As for an upload: sent is not arrived; the amplifier's
                    // answer on the same pair is.
                    if (! link->ConfirmWithAmplifier (BasicSysexProtocolClass::answerWaitMs))
                    {
                        report.problem ("The amplifier did not answer after the A / B toggle; it may not have arrived.");
                        return finish (CommandLine::exitConnectionLost, "no answer from the amplifier after the toggle");
                    }
                    report.step ("A / B toggle sent.");
                    return finish (CommandLine::exitDone, "A / B toggle sent");
                }

                protocol->Upload();
                if (protocol->GetUpdateState() == BasicSysexProtocolClass::noUploadYet)
                {
                    // The link was lost since the test above: look again.
                    report.step ("The amplifier went away; looking again");
                    stage = Stage::waiting;
                    break;
                }
                note ("upload started");
                report.progress (label, 0.0);
                stage = Stage::uploading;
                break;
            }

            case Stage::uploading:
                // The bar follows the protocol as the window's does.
                if (protocol->GetUpdateProgress() > shownProgress)
                    shownProgress += ContentComp::progressStep;
                report.progress (label, shownProgress);

                if (protocol->GetUpdateState() == BasicSysexProtocolClass::stateFinished
                    && ! protocol->isThreadRunning())
                {
                    if (! protocol->WasDelivered())
                    {
                        report.problem ("The amplifier did not confirm the upload (the connection was lost,"
                                        " or it did not answer); the Voxmark may not have arrived."
                                        " Reconnect it and try again.");
                        return finish (CommandLine::exitConnectionLost, "upload not confirmed by the amplifier");
                    }
                    if (shownProgress >= 1.0)
                    {
                        report.step ("Done.");
                        return finish (CommandLine::exitDone, "done");
                    }
                }
                break;
        }
    }
}
