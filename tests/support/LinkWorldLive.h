// Voxmark Updater - a studio in real time: the real link, upload protocol and
// update sequence on the simulated MIDI system, with amplifiers and other
// devices plugged and unplugged at given moments and a user who clicks.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Two amplifiers (or one), each plugged and unplugged at its own moments;
// other devices (a keyboard, an interface) that come and go; "Midi Through"
// or not. Above the link (MidiInterfaceClass) sits the update sequence, over
// LinkedAmplifier and BasicSysexProtocolClass, ticked every tickIntervalMs by
// a message thread of the model that is busy now and then and so ticks late;
// the user's clicks reach the sequence on that thread, as the window's do.
//
// Everything that matters is written, in the order it happened, into one
// journal: what each amplifier received (on the thread that sent it), each
// reply the link read, each pair it chose and each disconnection (from its
// trace), each check, upload and toggle the sequence started (and on which
// connection serial) and each event of its ticks. The checks below read it.
namespace LinkWorld
{
    struct LiveAmplifier
    {
        unsigned char model = 0x74;
        int software = 2000;              // distinct per amplifier: its replies tell who answered
        double latencyMs = 2.0;
        std::vector<double> switchesMs;   // plugged at the first, unplugged at the second, ...
        bool busy = false;                // answers one request after the other
    };

    struct LiveOther
    {
        bool hasOutput = true;
        std::vector<double> switchesMs;   // as an amplifier's
    };

    struct Happening
    {
        enum Kind { upload, toggle, busy };
        double atMs;
        Kind kind;
        double busyMs = 0.0;              // the message thread does something else this long
    };

    struct LiveWorld
    {
        bool through = true;
        bool framedPreset = false;        // a preset sent as upload frames, 20 ms apart
        std::vector<LiveAmplifier> amplifiers;
        std::vector<LiveOther> others;
        std::vector<Happening> happenings;   // on the message thread
    };

    struct Entry
    {
        enum Kind
        {
            plugged,          // device's ports listed
            unplugging,       // device's ports about to go
            received,         // amplifier `device` received a frame with `command` (and `model`)
            reply,            // the link read a reply with software number `number`
            pairChosen,       // connection `serial` on `device`'s output and `inputDevice`'s input
            disconnected,     // the link ended its connection (`text`: why)
            check,            // the sequence read `number` on connection `serial` (`ok`: it could)
            uploadStart,      // the sequence starts an upload on `serial` (before the call)
            toggleStart,      // the same for a toggle
            startResult,      // `ok`: the upload or toggle just asked for started
            tick,             // a tick's event (`number`: UpdateSequence::Event)
            click,            // the user clicked (`command`: 1 upload, 0 A / B; `ok`: on a button offered)
            busy              // the message thread was busy `number` ms
        };
        Kind kind = tick;
        int device = -1;        // amplifiers 0.., others 100.., Midi Through 200 (-1: none known)
        int inputDevice = -1;
        unsigned char command = 0;
        unsigned char model = 0;
        int serial = 0;
        int number = 0;
        bool ok = false;
        double atMs = 0.0;      // from the start of the run
        std::string text;
    };

    constexpr int otherDevice = 100;
    constexpr int throughDevice = 200;

    struct LiveOutcome
    {
        std::vector<Entry> journal;
        bool cameToRest = false;    // the sequence settled once the world stood still
        int finalState = -1;        // UpdateSequence::State at the end
        int openInputs = -1;        // after the sequence, protocol and link were destroyed
        int openOutputs = -1;
        std::string log;            // the link's trace and the journal, for a failure
    };

    // How long, from the world's last happening, the sequence may take to
    // come to rest before the run counts as hung.
    constexpr double restLimitMs = 20000.0;

    LiveOutcome runLive (const LiveWorld& world);

    std::string describe (const LiveWorld& world);

    // The checks: empty when the run kept the rule, else what broke it.
    // A change of other ports never ends a connection whose own ports stayed.
    std::string connectionEndedByOthers (const LiveWorld& world, const LiveOutcome& outcome);
    // "Done" and a toggle's answer only from the amplifier that got the preset
    // or the toggle, answering a request sent to it after the last byte.
    std::string claimNotFromItsAmplifier (const LiveWorld& world, const LiveOutcome& outcome);
    // A preset only to an amplifier of software 1950 or later, whose own
    // reply was read and checked on the connection the upload was started on.
    std::string presetWithoutItsCheck (const LiveWorld& world, const LiveOutcome& outcome);
    // The run ended at rest, and the link and protocol shut down, ports closed.
    std::string notShutDown (const LiveWorld& world, const LiveOutcome& outcome);
}
