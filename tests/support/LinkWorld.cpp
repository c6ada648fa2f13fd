// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/LinkWorld.h"

#include "link/LinkTiming.h"
#include "link/PairSearch.h"
#include "link/PortTopology.h"
#include "link/RequestLedger.h"
#include "link/SysexFrame.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <queue>
#include <sstream>

namespace LinkWorld
{
namespace
{
    // An amplifier whose answer would take longer than this sends none at all, see amplifierGets.
    constexpr double limitMs = LinkTiming::answerLimitMs;
    // The pause between choosing the pair and the point from which the first click's gap counts,
    // turned from ticks into milliseconds.
    constexpr double settleMs = LinkTiming::settleTicks * LinkTiming::tickIntervalMs;
    // A request that is not yet tied to a model goes out once for each of these, under one ledger
    // number, so a reply for either model belongs to the same request.
    const unsigned char acceptedModels[] = { 0x6C, 0x74 };

    enum class Kind { request, reply, preset, toggle, noise, check };

    // A message is passed by value through the event queue, so an echo, a soft-thru copy and the
    // original carry the same tag. The ledger is not given a reply's tag, only its input and time;
    // the tag serves to check the program's claims against what really happened.
    struct Message
    {
        Kind kind;
        unsigned char model;
        int tag;   // a request's ledger number; for a reply, the request it answers; for a check, its output
    };

    // The kinds that count as an echo when they come back on an input. A loop check also comes
    // from the program, but delivered() handles it before this test, because it must be matched to
    // the output it left by.
    bool isOurs (Kind k) { return k == Kind::request || k == Kind::preset || k == Kind::toggle; }

    // A device with an output and an input.
    struct Device
    {
        enum Type { through, cable, plain, amplifier, other };
        Type type;
        int amp = -1;        // an amplifier's or another device's entry
        int position = 0;
        int outputKey = 0, inputKey = 0;   // 0 while not listed
        bool hasOutput = true;
    };

    // Something due at a simulated time. Handlers do not call each other across a cable; they
    // queue an event, even for the present moment, so that effects happen in the order in which
    // they were caused.
    struct Event
    {
        enum Type { deliver, amplifierGets, amplifierSends, wake, plug, noise, plugOther, unplugOther, listOutput, listInput };
        double t;
        long sequence;
        Type type;
        int target;   // input key, amplifier, or noise entry
        Message message;
        // std::greater uses this to put the earliest event on top of the queue. At equal times the
        // lower sequence number wins: a loop check and a request sent together over the same path
        // arrive in the order they were sent.
        bool operator> (const Event& o) const { return t != o.t ? t > o.t : sequence > o.sequence; }
    };

    // Plays one World through in simulated time. Events drive two sides: the devices, which pass
    // on, echo or answer messages, and the program, which searches for a pair and then clicks. The
    // program's side meets the devices through send(), delivered() and the port listing; answers
    // and amplifierAnswered() keep the truth that its claims are measured against.
    class Run
    {
    public:
        // Lays out the devices and queues what the world has planned. The first wake is queued
        // last, so anything plugged at 0 ms is already listed when the search takes its first
        // step.
        explicit Run (const World& w) : world (w), search (ledger)
        {
            if (world.through)
                devices.push_back ({ Device::through, -1, -1000 });
            // Plain devices take the even positions 0, 2, 4 and so on, which leaves the odd ones
            // free for amplifiers.
            for (int i = 0; i < world.plainDevices; ++i)
                devices.push_back ({ Device::plain, -1, 2 * i });
            if (world.cableLoop)
                devices.push_back ({ Device::cable, -1, 2 * world.plainDevices + 2 });
            for (size_t a = 0; a < world.amplifiers.size(); ++a)
            {
                // The odd position puts an amplifier between plain devices. With two of them at 0
                // and 2 the cable is at 6: an amplifier's position 0 becomes 1, between the two,
                // and 3 becomes 7, behind the cable.
                devices.push_back ({ Device::amplifier, static_cast<int> (a), 2 * world.amplifiers[a].position + 1 });
                at (world.amplifiers[a].plugAtMs, Event::plug, static_cast<int> (a), {});
            }
            for (size_t o = 0; o < world.others.size(); ++o)
            {
                const auto& other = world.others[o];
                devices.push_back ({ Device::other, static_cast<int> (o), 2 * other.position, 0, 0, other.hasOutput });
                at (other.plugAtMs, Event::plugOther, static_cast<int> (o), {});
                // A negative unplug time means the device stays. A time before the plugging is
                // moved up to it: plugged at 500 and unplugged at 200 gives two events at 500, and
                // the plugging, queued first, still comes first.
                if (other.unplugAtMs >= 0.0)
                    at (std::max (other.unplugAtMs, other.plugAtMs), Event::unplugOther, static_cast<int> (o), {});
            }
            // Stable, because another device can share an even position with a plain one; the one
            // added first then stays in front. From here on the order is fixed, which matters
            // because identifier() is made from the index.
            std::stable_sort (devices.begin(), devices.end(),
                              [] (const Device& x, const Device& y) { return x.position < y.position; });
            // These are present from the start. Amplifiers and other devices keep their keys at 0
            // until their plug event.
            for (auto& d : devices)
                if (d.type != Device::amplifier && d.type != Device::other)
                    list (d);

            for (size_t i = 0; i < world.noise.size(); ++i)
                at (world.noise[i].atMs, Event::noise, static_cast<int> (i), {});
            amps.resize (world.amplifiers.size());
            wakeAt (0.0);
        }

        // Runs until the user is done, the queue is empty or the next event lies beyond untilMs.
        // That event has been taken off the queue by then, so a Run is meant to be played once.
        Outcome go (double untilMs)
        {
            while (! events.empty() && ! finished)
            {
                // A copy, since pop() destroys the top element and the handlers push new events
                // while this one is still in use.
                const auto e = events.top();
                events.pop();
                if (e.t > untilMs)
                    break;
                now = e.t;
                switch (e.type)
                {
                    case Event::deliver:       delivered (e.target, e.message); break;
                    case Event::amplifierGets: amplifierGets (e.target, e.message); break;
                    case Event::amplifierSends: amplifierSends (e.target, e.message, 0.0); break;
                    case Event::plug:          plug (e.target); break;
                    case Event::noise:         noise (e.target); break;
                    case Event::plugOther:     plugOther (e.target, true); break;
                    case Event::unplugOther:   plugOther (e.target, false); break;
                    case Event::listOutput:
                    case Event::listInput:     listLate (e.target, e.type == Event::listOutput); break;
                    case Event::wake:
                        // A wake that was overtaken by an earlier one stays in the queue and is
                        // recognised here by its time. With one pending at 50 and a new one asked
                        // for at 20, the step at 20 clears pendingWake, and the event at 50 does
                        // nothing unless 50 was asked for again.
                        if (e.t == pendingWake)
                        {
                            // Cleared before the step, because wakeAt() would otherwise take this
                            // wake as still pending and ignore the later time the step asks for.
                            pendingWake = -1.0;
                            step();
                        }
                        break;
                }
            }
            return outcome;
        }

    private:
        struct AmplifierState
        {
            bool plugged = false;
            bool silent = false;
            // Far in the past, so that the first request to a busy amplifier counts from its own
            // arrival.
            double lastAnswer = -1.0e9;
        };

        void at (double t, Event::Type type, int target, Message m)
        {
            events.push ({ t, sequence++, type, target, m });
        }

        // Keeps the earliest wake asked for. A later time is dropped while one is pending, which
        // loses nothing: the earlier wake runs step(), and that asks again for whatever it still
        // waits for.
        void wakeAt (double t)
        {
            if (pendingWake < 0.0 || t < pendingWake)
            {
                pendingWake = t;
                at (t, Event::wake, 0, {});
            }
        }

        void log (const std::string& line)
        {
            // Stops a long run from growing the log without bound; the line that crosses the limit
            // is still written whole.
            if (outcome.log.size() < 100000)
                outcome.log += std::to_string (now) + " " + line + "\n";
        }

        // Keys count up and are not used twice, so a message still under way to an unplugged
        // device's old key cannot reach a device listed later.
        void list (Device& d)
        {
            d.outputKey = d.hasOutput ? nextKey++ : 0;
            d.inputKey = nextKey++;
        }

        Device* amplifierDevice (int a)
        {
            for (auto& d : devices)
                if (d.type == Device::amplifier && d.amp == a)
                    return &d;
            return nullptr;
        }

        // Records the moment an amplifier first has both ports listed. With an input lag that is
        // when the later port appears, not when the amplifier is plugged; an amplifier without
        // ports of its own does not count.
        void noteListed()
        {
            for (const auto& d : devices)
                if (d.type == Device::amplifier && d.outputKey != 0 && d.inputKey != 0 && outcome.firstListedAtMs < 0.0)
                    outcome.firstListedAtMs = now;
        }

        const Device* byOutput (int key) const
        {
            // Unlisted ports all have key 0, so a search for 0 must find nothing rather than the
            // first unlisted device.
            for (const auto& d : devices)
                if (d.outputKey == key && key != 0)
                    return &d;
            return nullptr;
        }

        const Device* byInput (int key) const
        {
            for (const auto& d : devices)
                if (d.inputKey == key && key != 0)
                    return &d;
            return nullptr;
        }

        // Both ports of a device get the same identifier, such as "22-0" for index 2. The part
        // before the dash is what ports() compares to tell that an output and an input belong
        // together.
        static juce::String identifier (size_t device) { return juce::String (20 + static_cast<int> (device)) + "-0"; }

        // As the link reads the listing: devices and routes with PortTopology.
        // The port filter: which listed ports the link holds.
        bool held (const Device& d, bool output) const
        {
            using F = World::Filter;
            const bool amp = d.type == Device::amplifier;
            switch (world.filter)
            {
                case F::none:             return true;
                case F::amplifiers:       return amp;
                case F::amplifierOutputs: return amp && output;
                case F::amplifierInputs:  return amp && ! output;
            }
            return true;
        }

        bool heldInput (int inputKey) const
        {
            // An input that has left the list since the message was sent finds no device here, so
            // the message is lost.
            const auto* d = byInput (inputKey);
            return d != nullptr && held (*d, false);
        }

        // All listed ports go to PortTopology, as the link reads the whole
        // listing; only those the filter leaves are held (a key of 0 is not).
        bool ports (std::vector<PairSearch::Port>& outputs, std::vector<PairSearch::Port>& inputs) const
        {
            juce::Array<juce::MidiDeviceInfo> outs, ins;
            std::vector<int> outKeys, inKeys;
            // One past the last index stands for no Midi Through, in which case no routes are
            // collected.
            size_t through = devices.size();
            for (size_t i = 0; i < devices.size(); ++i)
            {
                const auto& d = devices[i];
                if (d.type == Device::through)
                    through = i;
                if (d.outputKey != 0)
                {
                    outs.add ({ "device " + juce::String (static_cast<int> (i)), identifier (i) });
                    // The 0 marks a port that is listed but not held. It still takes its place,
                    // because outKeys must keep the same indices as outs.
                    outKeys.push_back (held (d, true) ? d.outputKey : 0);
                }
                if (d.inputKey != 0)
                {
                    ins.add ({ "device " + juce::String (static_cast<int> (i)), identifier (i) });
                    inKeys.push_back (held (d, false) ? d.inputKey : 0);
                }
            }

            std::vector<MidiPortSystem::Route> routes;
            if (through < devices.size())
                for (size_t i = 0; i < devices.size(); ++i)
                    // A route goes with its ports: only a plugged amplifier's.
                    if (devices[i].type == Device::amplifier && amps[static_cast<size_t> (devices[i].amp)].plugged)
                    {
                        const auto& amp = world.amplifiers[static_cast<size_t> (devices[i].amp)];
                        if (amp.routeFromThrough)
                            routes.push_back ({ identifier (through), identifier (i) });
                        if (amp.routeToThrough)
                            routes.push_back ({ identifier (i), identifier (through) });
                    }

            const auto sameClient = [] (const juce::MidiDeviceInfo& o, const juce::MidiDeviceInfo& i) {
                return o.identifier.upToFirstOccurrenceOf ("-", false, false)
                    == i.identifier.upToFirstOccurrenceOf ("-", false, false);
            };
            // A null pointer tells PortTopology that the routes could not be read, which differs
            // from an empty list, where they were read and there are none.
            auto t = PortTopology::of (outs, ins, sameClient, world.routesTold ? &routes : nullptr);
            t.numberByKeys (outKeys, inKeys);
            for (int o = 0; o < outs.size(); ++o)
            {
                if (outKeys[static_cast<size_t> (o)] == 0)
                    continue;
                outputs.push_back ({ outKeys[static_cast<size_t> (o)], o, t.outputDevice[static_cast<size_t> (o)],
                                     outs[o].identifier });
                // Routes into inputs that the filter withholds are left out, since the search
                // could not hear anything there.
                for (const int i : t.routed[static_cast<size_t> (o)])
                    if (inKeys[static_cast<size_t> (i)] != 0)
                        outputs.back().routed.push_back (inKeys[static_cast<size_t> (i)]);
                outputs.back().leaves = t.leaves[static_cast<size_t> (o)];
            }
            for (int i = 0; i < ins.size(); ++i)
                if (inKeys[static_cast<size_t> (i)] != 0)
                    inputs.push_back ({ inKeys[static_cast<size_t> (i)], i, t.inputDevice[static_cast<size_t> (i)],
                                    ins[i].identifier });
            return t.routesKnown;
        }

        //======================================================================
        // The world.
        void send (int outputKey, Message m)
        {
            // The output may have been unlisted since the search last saw it; the message then
            // goes nowhere.
            const auto* d = byOutput (outputKey);
            if (d == nullptr)
                return;
            switch (d->type)
            {
                case Device::through:
                    at (now + world.echoMs, Event::deliver, d->inputKey, m);
                    // Midi Through hands the message to its own input and also along its routes.
                    // An amplifier that is not plugged yet drops it on arrival.
                    for (size_t a = 0; a < amps.size(); ++a)
                        if (world.amplifiers[a].routeFromThrough)
                            at (now + world.echoMs, Event::amplifierGets, static_cast<int> (a), m);
                    break;
                case Device::cable:
                    at (now + world.echoMs, Event::deliver, d->inputKey, m);
                    break;
                case Device::amplifier:
                    at (now, Event::amplifierGets, d->amp, m);
                    break;
                // These take the message and give nothing back, neither echo nor answer.
                case Device::plain:
                case Device::other:
                    break;
            }
        }

        void plug (int a)
        {
            amps[static_cast<size_t> (a)].plugged = true;
            const auto& amp = world.amplifiers[static_cast<size_t> (a)];
            // Without ports of its own an amplifier is still plugged, but can be reached only by
            // way of Midi Through and its routes.
            if (auto* d = amplifierDevice (a); d != nullptr && amp.ownPorts)
            {
                // Its two ports listed together, or one before the other.
                if (amp.inputLagMs > 0.0)
                {
                    d->outputKey = nextKey++;
                    at (now + amp.inputLagMs, Event::listInput, a, {});
                }
                else if (amp.inputLagMs < 0.0)
                {
                    // A negative lag lists the input first. At 100 ms with a lag of -30 the output
                    // follows at 130.
                    d->inputKey = nextKey++;
                    at (now - amp.inputLagMs, Event::listOutput, a, {});
                }
                else
                    list (*d);
            }
            noteListed();
            log ("amplifier " + std::to_string (a) + " plugged");
        }

        void listLate (int a, bool output)
        {
            if (auto* d = amplifierDevice (a))
                (output ? d->outputKey : d->inputKey) = nextKey++;
            noteListed();
        }

        // Another device: while connected it changes nothing the link looks
        // at; while searching its ports come and go from the lists.
        void plugOther (int o, bool plugged)
        {
            for (auto& d : devices)
                if (d.type == Device::other && d.amp == o)
                {
                    if (plugged)
                        list (d);
                    else
                        d.outputKey = d.inputKey = 0;
                }
            log (std::string ("other device ") + std::to_string (o) + (plugged ? " plugged" : " unplugged"));
        }

        void amplifierGets (int a, Message m)
        {
            auto& state = amps[static_cast<size_t> (a)];
            const auto& amp = world.amplifiers[static_cast<size_t> (a)];
            if (! state.plugged)
                return;

            // Soft-thru: whatever reaches its MIDI in goes out of its MIDI
            // out, silent or not.
            if (amp.softThruMs >= 0.0)
                at (now + amp.softThruMs, Event::amplifierSends, a, m);
            // A loop check has already gone on by soft-thru at this point, but no amplifier
            // answers it.
            if (state.silent || m.kind == Kind::check)
                return;

            const unsigned char command = m.kind == Kind::preset   ? SysexFrame::cmdPresetMessage
                                        : m.kind == Kind::toggle   ? SysexFrame::cmdAbToggle
                                        : m.kind == Kind::request  ? SysexFrame::cmdSwVersionRequest
                                                                   : 0;
            // The command that silences the amplifier gets no answer itself, though its soft-thru
            // copy is already queued. A silentAfter of 0 means never, which also keeps it from
            // matching the 0 given to other kinds.
            if (amp.silentAfter != 0 && command == amp.silentAfter)
            {
                state.silent = true;
                log ("amplifier " + std::to_string (a) + " goes silent");
                return;
            }
            // Requests go out per model, so an amplifier of model 0x74 sees the one for 0x6C as
            // well and leaves it alone.
            if (m.kind != Kind::request || m.model != amp.model)
                return;

            // A busy amplifier works through requests one after another. With 30 ms latency and
            // requests at 0 and 10 ms it answers at 30 and 60; one that is not busy answers at 30
            // and 40.
            const double answer = amp.busy ? std::max (now, state.lastAnswer) + amp.latencyMs : now + amp.latencyMs;
            // Leaving before lastAnswer is set means that a dropped request does not delay the
            // following one.
            if (answer - now > limitMs)
                return;   // answered within the limit or not at all
            state.lastAnswer = answer;

            at (answer, Event::amplifierSends, a, { Kind::reply, amp.model, m.tag });
        }

        // Out of its MIDI out: to its input as listed now, and into Midi
        // Through where a route takes it.
        void amplifierSends (int a, Message m, double)
        {
            if (! amps[static_cast<size_t> (a)].plugged)
                return;
            const auto& amp = world.amplifiers[static_cast<size_t> (a)];
            for (const auto& d : devices)
            {
                // A key of 0 means the input is not listed yet, as during an input lag, and what
                // is sent then is lost.
                if (d.type == Device::amplifier && d.amp == a && d.inputKey != 0)
                    at (now, Event::deliver, d.inputKey, m);
                if (d.type == Device::through && amp.routeToThrough)
                    at (now + world.echoMs, Event::deliver, d.inputKey, m);
            }
        }

        void noise (int n)
        {
            std::vector<int> inputs;
            for (const auto& d : devices)
                if (d.inputKey != 0)
                    inputs.push_back (d.inputKey);
            if (inputs.empty())
                return;
            const auto& entry = world.noise[static_cast<size_t> (n)];
            // The entry's number is wrapped to the inputs listed at that moment: input 5 with
            // three listed takes index 2.
            const int input = inputs[static_cast<size_t> (std::abs (entry.input)) % inputs.size()];
            for (int i = 0; i < entry.count; ++i)
                at (now, Event::deliver, input, { Kind::noise, 0, 0 });
        }

        //======================================================================
        // The program: what MidiInterfaceClass does with the search and the
        // ledger.
        void delivered (int inputKey, Message m)
        {
            // Noted before anything is filtered out, so that the record holds what arrived even
            // where the link does not listen.
            if (m.kind == Kind::reply)
                answers[m.tag].push_back ({ inputKey, now });

            // Once connected the link hears only the pair's input.
            if ((connected && inputKey != pairIn) || ! heldInput (inputKey))
                return;

            if (m.kind == Kind::check)
            {
                // The tag is the key of the output the check left by, so the ledger learns which
                // output leads back to which input. A connected link has no more use for that.
                if (! connected && ledger.addLoopEcho (m.tag, inputKey))
                    step();
                return;
            }
            if (isOurs (m.kind))
            {
                if (ledger.addEcho (inputKey))
                    step();
                return;
            }
            if (m.kind != Kind::reply)
                return;

            // Set before step(), which may choose this very input and then reads its model from
            // here.
            replyModel[inputKey] = m.model;
            ledger.addReply (inputKey, now);
            step();

            // The answer to a fresh request on the input it asked about,
            // within its time: the pair is chosen now.
            const auto f = fresh.find (m.tag);
            // The step just taken should have connected to this input because of this request. If
            // it did not, a timely answer was passed over, and the outcome counts it.
            if (f != fresh.end() && f->second.first == inputKey && now <= f->second.second
                && ! (connected && pairIn == inputKey && m.tag == pairRequest))
            {
                ++outcome.missedAnswers;
                log ("missed the answer to fresh request " + std::to_string (m.tag));
            }
        }

        // The truth as the world saw it, independent of the ledger: whether a reply to this very
        // request reached the input by the given time, that time included.
        bool amplifierAnswered (int request, int inputKey, double byMs) const
        {
            const auto it = answers.find (request);
            if (it == answers.end())
                return false;
            return std::any_of (it->second.begin(), it->second.end(),
                                [&] (const std::pair<int, double>& a) { return a.first == inputKey && a.second <= byMs; });
        }

        void step()
        {
            if (connected)
                user();
            else
                searchStep();
        }

        // Reads the ports anew each time. Plugging in does not cause a step by itself, so a new
        // device is noticed at the next wake or at a delivery that leads to a step.
        void searchStep()
        {
            std::vector<PairSearch::Port> outputs, inputs;
            const bool routesKnown = ports (outputs, inputs);
            search.setPorts (outputs, inputs, routesKnown);
            const auto s = search.step (now);
            for (const auto& note : s.notes)
                log (note.toStdString());

            for (const auto& ask : s.asks)
            {
                // Sent ahead of the request so that, coming back over the same loop, the check
                // arrives first.
                if (ask.loopCheckFirst)
                    send (ask.outputKey, { Kind::check, 0, ask.outputKey });
                if (ask.modelFromInput != 0)
                {
                    // A fresh request asks just the model last heard on that input. Its deadline
                    // is kept so that delivered() can tell whether an answer in time was used.
                    fresh[ask.request] = { ask.modelFromInput, ledger.closesAt (ask.request, ask.modelFromInput) };
                    send (ask.outputKey, { Kind::request, replyModel[ask.modelFromInput], ask.request });
                }
                else
                    for (const auto model : acceptedModels)
                        send (ask.outputKey, { Kind::request, model, ask.request });
            }

            if (s.pairInput != 0)
            {
                connected = true;
                pairOut = s.pairOutput;
                pairIn = s.pairInput;
                pairRequest = s.pairRequest;
                // Later clicks and confirming requests are addressed to this model.
                model = replyModel[pairIn];
                const auto* out = byOutput (pairOut);
                const auto* in = byInput (pairIn);
                outcome.connected = true;
                outcome.connectedAtMs = now;
                outcome.pairThroughLoop = s.throughLoop;
                outcome.pairIsAmplifiersOwn = out == in && out != nullptr && out->type == Device::amplifier;
                // The search claims that this request was answered on this input; the third value
                // says whether a reply to it had really arrived by now.
                outcome.claims.push_back ({ Claim::pair, true, amplifierAnswered (pairRequest, pairIn, now), now });
                log ("pair: output " + std::to_string (pairOut) + ", input " + std::to_string (pairIn));
                nextClickAt = now + settleMs;
                // Called directly, since it is user() that asks for the next wake, or ends the run
                // at once if there are no clicks.
                user();
                return;
            }

            const double waitMs = std::ceil (s.wakeAtMs - now);
            // At least 1 ms, so that time moves on even if the search names a moment already past:
            // -4 becomes 1. The upper limit makes the search look at the ports again after one
            // listening round at the latest.
            wakeAt (now + std::clamp (waitMs, 1.0, static_cast<double> (LinkTiming::roundListenMs)));
        }

        // Goes through idle, quiet and waiting for each click. A turn of the loop moves to another
        // phase, asks for a wake and returns, or finishes the run; deliveries call it too, so it
        // must work at any moment in a phase.
        void user()
        {
            for (;;)
            {
                if (phase == Phase::idle)
                {
                    if (click >= world.clicks.size())
                    {
                        finished = true;
                        return;
                    }
                    const double clickAt = nextClickAt + world.clicks[click].gapMs;
                    if (now < clickAt)
                    {
                        wakeAt (clickAt);
                        return;
                    }
                    const bool upload = world.clicks[click].upload;
                    log (upload ? "upload" : "A / B");
                    send (pairOut, { upload ? Kind::preset : Kind::toggle, model, 0 });
                    phase = Phase::quiet;
                    continue;
                }

                if (phase == Phase::quiet)
                {
                    // The confirming request waits until the ledger has nothing open on the pair's
                    // input, so that a late answer to an earlier request is not mistaken for the
                    // confirmation.
                    const double until = ledger.openUntil (pairIn, now);
                    if (until > now)
                    {
                        wakeAt (until);
                        return;
                    }
                    // The ledger must know the request before it is sent: its number gives the
                    // deadline and tags the message.
                    confirmRequest = ledger.addRequest (pairOut, now);
                    confirmDeadline = ledger.closesAt (confirmRequest, pairIn);
                    send (pairOut, { Kind::request, model, confirmRequest });
                    phase = Phase::waiting;
                    continue;
                }

                const auto kind = world.clicks[click].upload ? Claim::upload : Claim::toggle;
                const bool byAmplifier = amplifierAnswered (confirmRequest, pairIn, confirmDeadline);
                if (ledger.isAnswered (confirmRequest, pairIn))
                {
                    outcome.claims.push_back ({ kind, true, byAmplifier, now });
                    // The next gap counts from the confirmation. With nextClickAt at 500 and a gap
                    // of 100 the click was due at 600; confirmed at 640, it leaves 640 here.
                    nextClickAt = std::max (now, nextClickAt + world.clicks[click].gapMs);
                    ++click;
                    phase = Phase::idle;
                    continue;
                }
                // An answer at the very deadline still counts; the link
                // gives up a millisecond later.
                if (now <= confirmDeadline)
                {
                    // The first whole millisecond after the deadline: 1234.5 gives 1235, and
                    // 1234.0 also gives 1235. An answer before that calls user() sooner.
                    wakeAt (std::floor (confirmDeadline) + 1.0);
                    return;
                }

                // Not answered: the link drops the pair; the user stops here.
                outcome.claims.push_back ({ kind, false, byAmplifier, now });
                // The amplifier did answer in time, yet the ledger does not count it, so the link
                // has dropped a working pair.
                if (byAmplifier)
                    ++outcome.missedAnswers;
                finished = true;
                return;
            }
        }

        const World& world;
        // Must stay declared before search, which is built from it; members are initialised in the
        // order they are declared.
        RequestLedger ledger;
        PairSearch search;
        std::vector<Device> devices;
        std::vector<AmplifierState> amps;
        // std::greater turns the queue round, so that top() is the earliest event instead of the
        // latest.
        std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
        long sequence = 0;
        int nextKey = 1;
        double now = 0.0;
        // Negative while no wake is pending.
        double pendingWake = -1.0;
        bool finished = false;
        Outcome outcome;

        std::map<int, std::vector<std::pair<int, double>>> answers;   // request -> (input, time) of its answers
        std::map<int, std::pair<int, double>> fresh;                 // fresh request -> (input, deadline)
        std::map<int, unsigned char> replyModel;                      // input -> model of its latest reply

        bool connected = false;
        int pairOut = 0, pairIn = 0, pairRequest = 0;
        unsigned char model = 0;

        enum class Phase { idle, quiet, waiting };
        Phase phase = Phase::idle;
        size_t click = 0;
        double nextClickAt = 0.0;
        int confirmRequest = 0;
        double confirmDeadline = 0.0;
    };
}

Outcome run (const World& world, double untilMs)
{
    Run r (world);
    return r.go (untilMs);
}

std::string describe (const World& w)
{
    std::ostringstream s;
    s << "through " << w.through << ", echo " << w.echoMs << " ms, cable loop " << w.cableLoop << ", plain devices "
      << w.plainDevices << ", routes told " << w.routesTold
      << ", filter " << static_cast<int> (w.filter) << "\n";
    // The models are cast to int because a stream prints an unsigned char as a character. std::dec
    // follows each hex value, as std::hex would otherwise stay in force for the whole numbers
    // after it.
    for (const auto& a : w.amplifiers)
        s << "amplifier model 0x" << std::hex << static_cast<int> (a.model) << std::dec << ", latency " << a.latencyMs
          << " ms, busy " << a.busy << ", silent after 0x" << std::hex << static_cast<int> (a.silentAfter) << std::dec
          << ", plugged at " << a.plugAtMs << " ms, own ports " << a.ownPorts << ", route from through "
          << a.routeFromThrough << ", route to through " << a.routeToThrough << ", position " << a.position
          << ", soft-thru " << a.softThruMs << " ms, input lag " << a.inputLagMs << " ms\n";
    for (const auto& o : w.others)
        s << "other device plugged at " << o.plugAtMs << " ms, unplugged at " << o.unplugAtMs << " ms, output "
          << o.hasOutput << ", position " << o.position << "\n";
    for (const auto& n : w.noise)
        s << "noise at " << n.atMs << " ms on input " << n.input << " x" << n.count << "\n";
    for (const auto& c : w.clicks)
        s << (c.upload ? "upload" : "A / B") << " after " << c.gapMs << " ms\n";
    return s.str();
}
}
