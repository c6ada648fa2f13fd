// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HeadlessUpload.h"

#include "app/CommandLine.h"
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
                                const std::atomic<int>& signalNumber, const juce::String& port)
    : preset (presetRecord),
      report (consoleReport),
      log (supportLog),
      stopSignal (signalNumber),
      portName (port),
      link (std::make_unique<MidiInterfaceClass> (true, true, ports)),
      protocol (std::make_unique<BasicSysexProtocolClass> (link.get(), &preset)),
      amplifier (std::make_unique<LinkedAmplifier> (*link, *protocol)),
      sequence (std::make_unique<UpdateSequence> (*amplifier, compatibility.minSwSvnNo))
{
    if (log != nullptr)
        link->setTrace ([l = log] (const juce::String& line) { l->write (line); });
    link->setPortFilter (portName);
}

HeadlessUpload::~HeadlessUpload()
{
    // The protocol's thread ends before the link closes the ports it sends on.
    sequence.reset();
    amplifier.reset();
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
    sequence.reset();
    amplifier.reset();
    protocol.reset();
    link.reset();
    note ("final state: " + finalState + " (exit " + juce::String (exitCode) + ")");
    return exitCode;
}

int HeadlessUpload::run (Task task, double timeoutSeconds)
{
    const bool upload = task == Task::upload;
    note (juce::String ("Voxmark Updater ") + JUCE_APPLICATION_VERSION_STRING + ", command line: "
          + (upload ? "--upload" : "--ab") + ", timeout " + seconds (timeoutSeconds)
          + (portName.isNotEmpty() ? ", ports named " + portName.quoted() : juce::String()));

    if (! link->findDeviceThread (compatibility.modelIDs))
        return finish (CommandLine::exitFailure, "the link did not start");

    report.step ("Looking for the amplifier (up to " + seconds (timeoutSeconds) + ")");

    const double deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    const auto label = "Uploading the " + preset.getPresetName() + " Voxmark";
    using Event = UpdateSequence::Event;

    for (;; std::this_thread::sleep_for (std::chrono::milliseconds (LinkTiming::tickIntervalMs)))
    {
        if (const int signal = stopSignal.load(); signal != 0)
        {
            const bool wasUploading = sequence->getState() == UpdateSequence::uploading;
            // An upload or toggle is not cut short: the protocol's thread runs to its end.
            protocol->Stop();
            report.problem (wasUploading ? "Interrupted during the upload; the Voxmark may not have arrived."
                                         : "Interrupted.");
            return finish (CommandLine::exitSignalBase + signal,
                           "interrupted by signal " + juce::String (signal)
                               + (wasUploading ? " during the upload" : ""));
        }

        switch (sequence->tick())
        {
            case Event::none:
            case Event::amplifierFound:
            case Event::toggleStarted:
                break;

            case Event::softwareAccepted:
            case Event::softwareTooOld:
                report.step ("Amplifier found: model " + hexByte (link->getDeviceModelID())
                             + ", software number " + juce::String (sequence->getSoftwareNumber()));
                if (sequence->getState() == UpdateSequence::softwareTooOld)
                {
                    report.problem (strUpdateSwText.trimEnd());
                    return finish (CommandLine::exitSoftwareTooOld,
                                   "software too old: " + juce::String (sequence->getSoftwareNumber()) + ", "
                                       + juce::String (compatibility.minSwSvnNo) + " needed");
                }
                if (upload)
                    sequence->requestUpload();
                else
                    sequence->requestToggle();
                break;

            case Event::connectionLost:
            case Event::uploadNotStarted:
                report.step ("The amplifier went away; looking again");
                break;

            case Event::uploadStarted:
                note ("upload started");
                report.progress (label, 0.0);
                break;

            case Event::uploadNotConfirmed:
                report.problem ("The amplifier did not confirm the upload (the connection was lost,"
                                " or it did not answer); the Voxmark may not have arrived."
                                " Reconnect it and try again.");
                return finish (CommandLine::exitConnectionLost, "upload not confirmed by the amplifier");

            case Event::uploadDone:
                report.progress (label, 1.0);
                report.step ("Done.");
                return finish (CommandLine::exitDone, "done");

            case Event::toggleAnswered:
                report.step ("A / B toggle sent.");
                return finish (CommandLine::exitDone, "A / B toggle sent");

            case Event::toggleUnanswered:
                report.problem ("The amplifier did not answer after the A / B toggle; it may not have arrived.");
                return finish (CommandLine::exitConnectionLost, "no answer from the amplifier after the toggle");
        }

        // The bar follows the sequence as the window's does.
        if (sequence->getState() == UpdateSequence::uploading)
            report.progress (label, sequence->getShownProgress());

        // The time limit is for finding an amplifier; a found one is followed to the end.
        if (sequence->getState() == UpdateSequence::waitingForDevice
            && juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            if (portName.isNotEmpty())
            {
                // A filter that leaves nothing to pair is named, not the amplifier.
                const auto quoted = portName.quoted ('\'');
                if (! link->hasSeenPorts())
                {
                    report.problem ("No MIDI port's name contains " + quoted + " (see --list-ports).");
                    return finish (CommandLine::exitNoAmplifier, "no port named " + portName.quoted());
                }
                if (! link->hasSeenOutputs())
                {
                    report.problem ("Only MIDI inputs' names contain " + quoted + ", no output's (see --list-ports).");
                    return finish (CommandLine::exitNoAmplifier, "no output named " + portName.quoted());
                }
                if (! link->hasSeenInputs())
                {
                    report.problem ("Only MIDI outputs' names contain " + quoted + ", no input's (see --list-ports).");
                    return finish (CommandLine::exitNoAmplifier, "no input named " + portName.quoted());
                }
            }
            report.problem ("No amplifier answered within " + seconds (timeoutSeconds)
                            + ". Check that it is switched on and connected by USB.");
            return finish (CommandLine::exitNoAmplifier, "no amplifier found within " + seconds (timeoutSeconds));
        }
    }
}
