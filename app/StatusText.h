// Voxmark Updater - what the program says it is doing, and why: one place for
// the window's status line, the screen-reader announcements, the command line
// and the support log.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// One sentence in two halves: what is happening, then why or what to do. The
// window shows each half on a line of its own; everywhere else they are one
// line, joined by a space.
struct StatusSentence
{
    juce::String what;
    juce::String why;

    juce::String text() const { return why.isEmpty() ? what : what + " " + why; }
    bool operator== (const StatusSentence& other) const { return what == other.what && why == other.why; }
    bool operator!= (const StatusSentence& other) const { return ! operator== (other); }
};

// What the program knows at one moment, as the session gathers it from the
// link and the update sequence.
struct Status
{
    enum class Kind
    {
        starting,
        noMidiSystem,      // detail: the system's reason
        noPorts,
        portsFiltered,     // no port's name contains the filter (detail: which direction is missing, if one)
        portHeld,          // detail: the port's name
        looking,           // ports: how many are asked
        checking,          // model: found, its software number being read
        found,             // model, software
        tooOld,            // software, minimum
        uploading,
        confirming,        // every byte sent; waiting for the amplifier's answer
        done,
        notConfirmed,
        toggling,          // toggles: this toggle's number
        toggled,
        toggleUnanswered,
        lost               // the amplifier went; looking again
    };

    Kind kind = Kind::starting;
    int ports = 0;
    int model = 0;
    int software = -1;
    int minimum = 0;
    int toggles = 0;
    bool uploadDone = false;    // found again after "Done": A / B is what is offered
    juce::String detail;
    juce::String portFilter;    // --port text; empty for every port

    bool operator== (const Status& o) const
    {
        return kind == o.kind && ports == o.ports && model == o.model && software == o.software
               && minimum == o.minimum && toggles == o.toggles && uploadDone == o.uploadDone
               && detail == o.detail && portFilter == o.portFilter;
    }
    bool operator!= (const Status& o) const { return ! operator== (o); }
};

namespace StatusText
{
    // The sentence for a status.
    StatusSentence describe (const Status& status);

    // The end of a search that found no amplifier within `seconds` (as "30 s").
    StatusSentence noAnswerWithin (const Status& status, const juce::String& seconds);

    // "0x74": a model identifier as the amplifier sends it.
    juce::String modelName (int model);
}
