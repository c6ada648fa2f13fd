// Voxmark Updater - a small model of a studio's MIDI world, on an injected
// clock, around the link's real search and ledger.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Ports, a loopback ("Midi Through"), a patch-cable loop, devices that never
// answer, one or two amplifiers, routes between them, other programs'
// messages, and a user who clicks. The program side is PairSearch and
// RequestLedger as the link drives them: replies and echoes go to the ledger,
// the search is stepped on each of them and at the time it names, and after
// the pair is chosen each upload or A / B toggle is confirmed as
// MidiInterfaceClass::ConfirmWithAmplifier does (the request after the last
// byte goes out once no other request could take its answer).
//
// Which ports are one device and where routes go is read with PortTopology,
// over the whole listing, as the link reads it, and a port filter leaves the
// link only the ports it names; before its first request an output gets its
// loop check, and wherever that comes back the ledger learns of it.
//
// The model's premises, the link's own: only the program asks the
// amplifiers; an amplifier answers the requests for its model in order, each
// within the answer limit of its arrival or not at all; one amplifier answers
// on any one input; a port passes on what it is sent to another device only
// through a route the system tells of (or, where it tells none, by also
// sending it back to us), within LinkTiming's echo time.
namespace LinkWorld
{
    struct Amplifier
    {
        unsigned char model = 0x74;
        double latencyMs = 2.0;
        bool busy = false;             // answers one request after the other
        unsigned char silentAfter = 0; // goes silent once a message with this command arrives (0: never)
        double plugAtMs = 0.0;
        bool ownPorts = true;          // its own output and input are listed
        bool routeFromThrough = false; // what is sent to Midi Through reaches it too
        bool routeToThrough = false;   // what it sends goes into Midi Through too
        int position = 0;              // where its ports are listed among the plain devices
        double softThruMs = -1.0;      // MIDI soft-thru: echoes all it gets this long after (negative: off)
        double inputLagMs = 0.0;       // its input is listed this long after its output (negative: before)
    };

    // A device that never answers (a keyboard, a second interface), plugged
    // and unplugged at any moment.
    struct Other
    {
        double plugAtMs = 0.0;
        double unplugAtMs = -1.0;      // negative: stays
        bool hasOutput = true;
        int position = 0;
    };

    struct Noise
    {
        double atMs;
        int input;     // taken modulo the number of inputs listed then
        int count;     // a flood when large
    };

    struct Click
    {
        double gapMs;  // after the previous click (the first: after the settle)
        bool upload;   // else the A / B toggle
    };

    struct World
    {
        bool through = true;          // "Midi Through", listed first
        double echoMs = 1.0;          // its echo time, and the cable loop's
        bool cableLoop = false;       // a device whose output is wired to its input
        int plainDevices = 0;         // devices that never answer
        std::vector<Amplifier> amplifiers;
        std::vector<Noise> noise;
        std::vector<Click> clicks;
        bool routesTold = true;       // the system tells its routes, as ALSA does
        std::vector<Other> others {};
        // --port text matching every port, the amplifiers' names, or only
        // their outputs or only their inputs: the link holds no other port.
        enum class Filter { none, amplifiers, amplifierOutputs, amplifierInputs };
        Filter filter = Filter::none;
    };

    // What the program claimed, and what the amplifiers really did.
    struct Claim
    {
        enum Kind { pair, upload, toggle };
        Kind kind;
        bool answered;              // what the program says
        bool amplifierAnswered;     // an amplifier's answer to this very request came on the pair's input
        double atMs;
    };

    struct Outcome
    {
        std::vector<Claim> claims;
        bool connected = false;
        bool pairIsAmplifiersOwn = false;   // output and input of one amplifier
        bool pairThroughLoop = false;
        double connectedAtMs = -1.0;
        double firstListedAtMs = -1.0;      // when an amplifier's two ports were first both listed
        // A request answered on the input asked about, within the answer
        // limit, that the program did not take as answered.
        int missedAnswers = 0;
        std::string log;
    };

    Outcome run (const World& world, double untilMs);

    std::string describe (const World& world);
}
