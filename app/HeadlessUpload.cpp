// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HeadlessUpload.h"

#include "app/CommandLine.h"
#include "app/Texts.h"
#include "link/LinkTiming.h"

#include <cmath>
#include <thread>

namespace
{
    // "30 s", "0.25 s": to the millisecond, without trailing zeros.
    juce::String seconds (double s)
    {
        // 30 becomes "30.000", then "30." and "30"; 0.25 becomes "0.250" and "0.25". The test for
        // a point keeps the zeros of a whole number: "100" would otherwise shrink to "1".
        auto text = juce::String (s, 3);
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text + " s";
    }

    // The kinds that run() passes to tell() on an ordinary tick. Other kinds are reported through
    // their events or the progress bar.
    bool isSearching (Status::Kind kind)
    {
        using Kind = Status::Kind;
        return kind == Kind::starting || kind == Kind::looking || kind == Kind::lost || kind == Kind::portHeld
               || kind == Kind::noPorts || kind == Kind::portsFiltered || kind == Kind::checking
               || kind == Kind::noMidiSystem;
    }
}

HeadlessUpload::HeadlessUpload (MidiPortSystem& ports, ConsoleReport& consoleReport, SupportLog* supportLog,
                                const std::atomic<int>& signalNumber, const juce::String& port,
                                const PresetBaseClass* otherPreset)
    : report (consoleReport),
      log (supportLog),
      stopSignal (signalNumber),
      portName (port)
{
    MidiInterfaceClass::Trace trace;
    // Captures the log pointer by value and not `this`. Without a log the trace stays an empty
    // function.
    if (log != nullptr)
        trace = [l = log] (const juce::String& line) { l->write (line); };
    session = std::make_unique<UpdateSession> (ports, std::move (trace), portName, otherPreset);
}

HeadlessUpload::~HeadlessUpload() = default;

void HeadlessUpload::note (const juce::String& line)
{
    if (log != nullptr)
        log->write (line);
}

// Every return of run() goes through here. The session is gone afterwards, which is why run()
// works only once per object and its callers must not touch the sequence again.
int HeadlessUpload::finish (int exitCode, const juce::String& finalState)
{
    // The link's thread traces until it ends: the final state is the last line.
    session.reset();
    note ("final state: " + finalState + " (exit " + juce::String (exitCode) + ")");
    return exitCode;
}

void HeadlessUpload::tell (const Status& status, double msLeft)
{
    // Before the first listing there is nothing to say yet.
    if (status.kind == Status::Kind::starting)
        return;
    // `text()` is the whole sentence and is what gets compared with `lastTold`, even where only
    // the `what` part is printed.
    const auto sentence = StatusText::describe (status);
    const auto said = sentence.text();

    // On a terminal the search is one line, redrawn with the time left.
    if (report.isTerminal() && isSearching (status.kind) && status.kind != Status::Kind::checking)
    {
        // Rounded up, so 1200 ms shows as 2 s and 0 appears only when the time is used up; a
        // deadline already passed gives 0, not a negative number.
        const int secondsLeft = juce::jmax (0, static_cast<int> (std::ceil (msLeft / 1000.0)));
        report.live (said + " (" + juce::String (secondsLeft) + " s left)");
        // Kept without the countdown, which would make the text differ from one second to the
        // next.
        lastTold = said;
        return;
    }
    // Called on each searching tick, so an unchanged status must print nothing; without a terminal
    // this keeps the output to one line per change.
    if (said == lastTold)
        return;
    lastTold = said;
    // The command line goes on by itself: what the window offers is not said.
    report.step (status.kind == Status::Kind::found ? sentence.what : said);
}

int HeadlessUpload::run (Task task, double timeoutSeconds)
{
    const bool upload = task == Task::upload;
    note (juce::String ("Voxmark Updater ") + JUCE_APPLICATION_VERSION_STRING + ", command line: "
          + (upload ? "--upload" : "--ab") + ", timeout " + seconds (timeoutSeconds)
          + (portName.isNotEmpty() ? ", ports named " + portName.quoted() : juce::String()));

    if (! session->start())
        return finish (CommandLine::exitFailure, "the link did not start");

    const double deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    // Negative means that the last tick did not find the ports filtered; otherwise the time at
    // which that state began.
    double oneDirectionSince = -1.0;
    using Event = UpdateSequence::Event;
    using Kind = Status::Kind;

    // The pause sits in the loop's own step, so each `continue` below, also from within the
    // switch, still waits one interval, and the first tick comes without delay.
    for (;; std::this_thread::sleep_for (std::chrono::milliseconds (LinkTiming::tickIntervalMs)))
    {
        auto& sequence = session->getSequence();
        // Looked at before the tick, so a signal wins over any outcome that this tick would have
        // reported.
        if (const int signal = stopSignal.load(); signal != 0)
        {
            // Read before Stop(), so that the message and the exit text describe what was going on
            // when the signal was noticed.
            const bool wasUploading = sequence.getState() == UpdateSequence::uploading;
            // An upload or toggle is not cut short: the protocol's thread runs to its end.
            session->getProtocol().Stop();
            report.problem (wasUploading ? "Interrupted during the upload; the Voxmark may not have arrived."
                                         : "Interrupted.");
            return finish (CommandLine::exitSignalBase + signal,
                           "interrupted by signal " + juce::String (signal)
                               + (wasUploading ? " during the upload" : ""));
        }

        const auto event = session->tick();
        // Taken after the tick and kept as a copy, so event, sentence and time limit below are
        // judged by one and the same status.
        const auto status = session->getStatus();
        const auto sentence = StatusText::describe (status);
        const double now = juce::Time::getMillisecondCounterHiRes();

        // A case that returns ends the run, one that continues skips the time limit for this tick,
        // and one that breaks goes on to the progress and search checks below.
        switch (event)
        {
            case Event::softwareAccepted:
                // Said before the request is made, so the amplifier is named ahead of the first
                // progress output.
                tell (status, deadline - now);
                if (upload)
                    sequence.requestUpload();
                else
                    sequence.requestToggle();
                continue;

            case Event::softwareTooOld:
                report.problem (sentence.text());
                report.problem (strUpdateSwText.trimEnd());
                return finish (CommandLine::exitSoftwareTooOld,
                               "software too old: " + juce::String (status.software) + ", "
                                   + juce::String (status.minimum) + " needed");

            case Event::uploadStarted:
            {
                note ("upload started");
                // The bar's label, also when every byte went out within the tick.
                auto uploading = status;
                uploading.kind = Kind::uploading;
                // Kept in a member because the later ticks and the final 1.0 must redraw the bar
                // under the same label.
                progressLabel = StatusText::describe (uploading).text();
                report.progress (progressLabel, 0.0);
                continue;
            }

            case Event::uploadNotConfirmed:
                report.problem (sentence.text());
                return finish (CommandLine::exitConnectionLost, "upload not confirmed by the amplifier");

            case Event::uploadDone:
                // Fills the bar before the closing line, as the last progress shown may have been
                // below 1.
                report.progress (progressLabel, 1.0);
                report.step (sentence.text());
                return finish (CommandLine::exitDone, "done");

            case Event::toggleAnswered:
                report.step (sentence.text());
                return finish (CommandLine::exitDone, "A / B toggle sent");

            case Event::toggleUnanswered:
                report.problem (sentence.text());
                return finish (CommandLine::exitConnectionLost, "no answer from the amplifier after the toggle");

            // These events print nothing themselves; where there is something to say, the status
            // says it below.
            case Event::none:
            case Event::amplifierFound:
            case Event::toggleStarted:
            case Event::connectionLost:
            case Event::uploadNotStarted:
            default:
                break;
        }

        // The bar follows the sequence as the window's does.
        if (sequence.getState() == UpdateSequence::uploading)
        {
            // Skips the time limit: an upload that has begun may run past the deadline.
            report.progress (progressLabel, sequence.getShownProgress());
            continue;
        }
        if (isSearching (status.kind))
            tell (status, deadline - now);

        // No port named so ends at once (a device's other port may be listed
        // a moment later); no MIDI system at the time limit, which it may
        // still have come by (a module loaded meanwhile).
        const bool timeUp = sequence.getState() == UpdateSequence::waitingForDevice && now >= deadline;
        // Must come before the general time limit below, which would otherwise return
        // exitNoAmplifier for a missing MIDI system.
        if (status.kind == Kind::noMidiSystem && timeUp)
        {
            report.problem (sentence.text());
            return finish (CommandLine::exitNoMidiSystem, "no MIDI system: " + status.detail);
        }
        if (status.kind == Kind::portsFiltered)
        {
            // Only the first tick in this state sets the time, and any other status resets it, so
            // the grace period counts an unbroken stretch.
            if (oneDirectionSince < 0.0)
                oneDirectionSince = now;
            // An empty detail ends the run at once. With one direction missing since 5000 ms, it
            // ends at the first tick from 6000 ms on, or sooner if the time limit comes first.
            if (status.detail.isEmpty() || now - oneDirectionSince >= oneDirectionGraceMs || timeUp)
            {
                report.problem (sentence.text());
                // The detail names the direction that is missing: "outputs" gives "no output",
                // "inputs" gives "no input", anything else "no port".
                const auto what = status.detail == "outputs" ? "no output" : status.detail == "inputs" ? "no input" : "no port";
                return finish (CommandLine::exitNoAmplifier, juce::String (what) + " named " + portName.quoted());
            }
        }
        else
            oneDirectionSince = -1.0;

        // The time limit is for finding an amplifier; a found one is followed to the end.
        if (timeUp)
        {
            // Filtered ports and a missing MIDI system have already returned above with their own
            // messages, so this one covers the remaining searches.
            report.problem (StatusText::noAnswerWithin (status, seconds (timeoutSeconds)).text());
            return finish (CommandLine::exitNoAmplifier, "no amplifier found within " + seconds (timeoutSeconds));
        }
    }
}
