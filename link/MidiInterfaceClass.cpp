// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/MidiInterfaceClass.h"

#include "link/Drv8x7.h"
#include "link/LoopCheck.h"
#include "link/PortTopology.h"
#include "link/SysexFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

MidiInterfaceClass::MidiInterfaceClass (bool a, bool b, MidiPortSystem& portSystem)
    : juce::Thread ("Interface Thread"),
      ports (portSystem),
      enableB (b),
      enableA (a),
      loopCheckTag (juce::Random::getSystemRandom().nextInt (LoopCheck::maxTag + 1)),
      handles (portSystem, [this] (PortHandles::Tap& tap, const unsigned char* data, size_t size) {
          handleIncomingFrom (tap.key, &tap, data, size);
      })
{
}

MidiInterfaceClass::~MidiInterfaceClass()
{
    // The loop's waits are interruptible and it looks at the exit flag
    // between steps, so this returns within one listing and open; the thread
    // is never killed, and it closes the ports on its way out, after which no
    // input can call back into this object.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
    receivedFrames.clear();
}

//==============================================================================
namespace
{
    juce::String describeFrame (const unsigned char* data, size_t size)
    {
        return "command 0x" + juce::String::toHexString (data[SysexFrame::commandPos]).paddedLeft ('0', 2)
             + ", model 0x" + juce::String::toHexString (data[SysexFrame::modelPos]).paddedLeft ('0', 2)
             + ", " + juce::String (static_cast<juce::int64> (size)) + " bytes";
    }

    juce::String describeSent (const void* data, unsigned long length)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        return "sent " + (SysexFrame::hasOurHeader (bytes, length) && length >= SysexFrame::overhead
                              ? describeFrame (bytes, length)
                              : juce::String (static_cast<juce::int64> (length)) + " bytes");
    }

    bool isSendable (const void* data, unsigned long length)
    {
        return data != nullptr && length > 0 && length <= static_cast<unsigned long> (std::numeric_limits<int>::max());
    }
}

double MidiInterfaceClass::now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String MidiInterfaceClass::describePorts (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    return PortLists::describe (devices);
}

void MidiInterfaceClass::setTrace (Trace function)
{
    if (! isThreadRunning())
        traceFunction = std::move (function);
}

void MidiInterfaceClass::setPortFilter (const juce::String& text)
{
    if (! isThreadRunning())
        lists.setNameFilter (text);
}

void MidiInterfaceClass::trace (const juce::String& line) const
{
    if (traceFunction)
        traceFunction (line);
}

//==============================================================================
bool MidiInterfaceClass::findDeviceThread (const unsigned char* modelList)
{
    if (! (enableA && enableB) || isThreadRunning() || modelList == nullptr)
        return false;

    int count = 0;
    while (count < maxModelIds && modelList[count] != 0)
    {
        modelIdList[count] = modelList[count];
        ++count;
    }
    numModelIds = count;

    // Priorities are advisory on Linux; background is the lowest.
    return startThread (juce::Thread::Priority::background);
}

bool MidiInterfaceClass::IsConnected() const          { return connection.isConnected(); }
int MidiInterfaceClass::getDeviceSwSvnNo() const      { return connection.getSoftwareNumber(); }
unsigned char MidiInterfaceClass::getDeviceModelID() const { return connection.getModel(); }
int MidiInterfaceClass::getConnectionSerial() const   { return connection.getSerial(); }

bool MidiInterfaceClass::getConnectedSwSvnNo (int& number) const
{
    const int serial = connection.getSerial();
    if (! connection.isConnected())
        return false;

    number = connection.getSoftwareNumber();
    return connection.isConnected() && connection.getSerial() == serial;
}

bool MidiInterfaceClass::ConfirmWithAmplifier (int timeoutMs)
{
    const int serial = connection.getSerial();
    const int outputKey = connection.getOutputKey();
    const int inputKey = connection.getInputKey();
    const auto sameConnection = [&] { return connection.isConnected() && connection.getSerial() == serial; };
    if (! sameConnection() || outputKey == 0 || inputKey == 0)
        return false;

    // The question goes out once its answer can be told apart: while another
    // request that could reach the pair's input is open, a reply may be that
    // one's. They all close within the answer limit.
    const auto askedFrom = now();
    for (double t = askedFrom, until = ledger.openUntil (inputKey, t); until > t;
         t = now(), until = ledger.openUntil (inputKey, t))
    {
        if (! sameConnection())
            return false;
        replyArrived.wait (juce::jlimit (1, 50, static_cast<int> (std::ceil (until - t))));
    }

    // Recorded before it goes out: its answer cannot come before it.
    const auto start = now();
    if (start - askedFrom >= 1.0)
        trace ("asking after " + juce::String (juce::roundToInt (start - askedFrom))
               + " ms, once no earlier request could take the answer");
    const int request = ledger.addRequest (outputKey, start);
    unsigned char frame[SysexFrame::overhead];
    const int length = SysexFrame::build (frame, connection.getModel(), SysexFrame::cmdSwVersionRequest, nullptr, 0);
    if (! TxOnPair (frame, static_cast<unsigned long> (length), serial))
        return false;

    // Through a loop the answer may come a little after the answer limit.
    const double deadline = std::max (start + timeoutMs, ledger.closesAt (request, inputKey));
    bool answered = false;
    for (;;)
    {
        answered = ledger.isAnswered (request, inputKey);
        const double t = now();
        // A connection that ends is not waited out: no answer can count now.
        if (answered || t > deadline || ! sameConnection())
            break;
        // Woken by each reply; the slice bounds the wait should a wake-up go
        // to another waiter.
        replyArrived.wait (juce::jlimit (1, 50, static_cast<int> (std::ceil (deadline - t)) + 1));
    }

    if (answered && sameConnection())
        return true;

    if (sameConnection())
    {
        trace ("no answer on the pair within " + juce::String (timeoutMs) + " ms");
        // The discovery thread drops the pair and searches again.
        pairLostSerial.store (serial);
        notify();
    }
    return false;
}

int MidiInterfaceClass::getNumQueuedFrames() const { return receivedFrames.size(); }
size_t MidiInterfaceClass::getQueuedBytes() const  { return receivedFrames.bytes(); }

//==============================================================================
void MidiInterfaceClass::Tx (const void* data, unsigned long length)
{
    if (! isSendable (data, length))
        return;

    connection.send (juce::MidiMessage (data, static_cast<int> (length), 0.0),
                     [&] { if (traceFunction) trace (describeSent (data, length)); });
}

bool MidiInterfaceClass::TxOnPair (const void* data, unsigned long length, int serial)
{
    if (! isSendable (data, length))
        return false;

    return connection.sendOnPair (juce::MidiMessage (data, static_cast<int> (length), 0.0), serial,
                                  [&] { if (traceFunction) trace (describeSent (data, length)); });
}

bool MidiInterfaceClass::TxToConnectedDevice (unsigned char command, const void* payload,
                                              unsigned long length)
{
    if (length > maxTxPayload || ! connection.isConnected() || (length > 0 && payload == nullptr))
        return false;

    unsigned char frame[SysexFrame::overhead + Drv8x7PackedSize (static_cast<int> (maxTxPayload))];
    const int frameLength = SysexFrame::build (frame, connection.getModel(), command,
                                               static_cast<const unsigned char*> (payload),
                                               static_cast<int> (length));

    return TxOnPair (frame, static_cast<unsigned long> (frameLength), connection.getSerial());
}

bool MidiInterfaceClass::Rx (unsigned char& command, void* destination,
                             unsigned int capacity, unsigned int& length)
{
    return receivedFrames.take (command, destination, capacity, length);
}

//==============================================================================
bool MidiInterfaceClass::isAcceptedModel (unsigned char model) const
{
    for (int i = 0; i < numModelIds; ++i)
        if (modelIdList[i] == model)
            return true;
    return false;
}

void MidiInterfaceClass::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    handleIncomingBytes (message.getRawData(), static_cast<size_t> (message.getRawDataSize()));
}

void MidiInterfaceClass::handleIncomingBytes (const unsigned char* data, size_t size)
{
    handleIncomingFrom (activeInputKey.load(), nullptr, data, size);
}

void MidiInterfaceClass::handleIncomingFrom (int inputKey, PortHandles::Tap* tap, const unsigned char* data, size_t size)
{
    // Once connected only the pair's input is listened to: a frame on another
    // says nothing about the pair in use.
    const bool connected = connection.isConnected();
    if (inputKey == 0 || (connected && inputKey != activeInputKey.load()))
        return;

    // Our loop check, back: what that output is sent comes out here.
    int checkedOutput = 0;
    if (LoopCheck::read (data, size, loopCheckTag, checkedOutput))
    {
        if (! connected && ledger.addLoopEcho (checkedOutput, inputKey))
            notify();
        return;
    }

    // Too short to hold a header and command byte: nothing to read.
    if (data == nullptr || size < static_cast<size_t> (SysexFrame::headerSize))
        return;

    if (! SysexFrame::hasOurHeader (data, size) || ! isAcceptedModel (data[SysexFrame::modelPos]))
        return;

    const unsigned char command = data[SysexFrame::commandPos];
    const unsigned char model = data[SysexFrame::modelPos];

    // Our own request, preset, toggle or upload frame, echoed by a loopback
    // port such as "Midi Through", a soft-thru amplifier or a route: never
    // an answer.
    if (SysexFrame::isApplicationCommand (command))
    {
        if (ledger.addEcho (inputKey))
            notify();
        return;
    }

    // A reply too short for its five packed bytes and F7 is not read at all.
    int32_t number = 0;
    const bool isReply = command == SysexFrame::cmdSwVersionReply;
    if (isReply && ! SysexFrame::readSwReply (data, size, number))
        return;

    if (traceFunction)
        trace ("received " + describeFrame (data, size)
               + (isReply ? ", software number " + juce::String (number) : juce::String()));

    if (isReply)
    {
        if (tap != nullptr)
        {
            tap->replyNumber.store (number);
            tap->replyModel.store (model);
        }
        if (connected)
        {
            connection.setModel (model);
            connection.setSoftwareNumber (number);
        }
        // After the number: whoever learns of the answer reads it.
        ledger.addReply (inputKey, now());
        replyArrived.signal();
        notify();
        return;
    }

    // While searching only replies count: the search needs an answer.
    if (! connected)
        return;

    connection.setModel (model);
    receivedFrames.add (data, size);
    sendChangeMessage();
}

//==============================================================================
void MidiInterfaceClass::setConnected (int outputKey, int inputKey, bool throughLoop)
{
    auto* out = handles.findOutput (outputKey);
    auto* in = handles.findInput (inputKey);
    jassert (out != nullptr && in != nullptr);

    activeInputKey.store (inputKey);
    connection.begin (*out->port, outputKey, inputKey, in->tap->replyNumber.load(), in->tap->replyModel.load(),
                      [this] { sendChangeMessage(); });

    trace ("pair chosen: output " + juce::String (lists.indexOfOutput (out->info.identifier)) + " \"" + out->info.name
           + "\", input " + juce::String (lists.indexOfInput (in->info.identifier)) + " \"" + in->info.name + "\""
           + (throughLoop ? ", through a loop or route: no input answered its own device" : ""));

    // Other programs may have every other port now.
    const auto outputId = out->info.identifier;
    const auto inputId = in->info.identifier;
    handles.keepOnly (outputKey, inputKey);
    ports.releaseAllExcept (outputId, inputId);
}

void MidiInterfaceClass::setDisconnected (const juce::String& reason)
{
    // From here on no frame of the old input counts, and no send reaches
    // the old output.
    activeInputKey.store (0);
    connection.end();
    sendChangeMessage();
    trace ("disconnected: " + reason);
    // The pair's input stays open, unheard by the connection, until the
    // search has started others: JUCE's reader must never be left without a
    // started input while the link goes on.
    search.restart();
}

void MidiInterfaceClass::updateSearchState (const std::function<void (SearchState&)>& change)
{
    bool changed = false;
    {
        const std::lock_guard<std::mutex> sl (searchStateLock);
        auto next = searchState;
        change (next);
        changed = next != searchState;
        searchState = std::move (next);
    }
    if (changed)
        sendChangeMessage();
}

MidiInterfaceClass::SearchState MidiInterfaceClass::getSearchState() const
{
    const std::lock_guard<std::mutex> sl (searchStateLock);
    return searchState;
}

juce::String MidiInterfaceClass::whyPairLost()
{
    // Other ports that come and go leave the connection as it is: only the
    // pair's own two ports, the same ports and not namesakes, count.
    if (pairLostSerial.load() == connection.getSerial())
        return "the amplifier did not answer on the pair";

    const auto* out = handles.findOutput (connection.getOutputKey());
    if (out == nullptr || ! out->port->isAlive() || lists.indexOfOutput (out->info.identifier) < 0)
        return "the output port of the pair has gone";

    const auto* in = handles.findInput (connection.getInputKey());
    if (in == nullptr || ! in->port->isAlive() || lists.indexOfInput (in->info.identifier) < 0)
        return "the input port of the pair has gone";

    return {};
}

void MidiInterfaceClass::traceOpenFailure (const juce::String& kind, int index, const juce::MidiDeviceInfo& device,
                                           const juce::String& why)
{
    const auto key = kind + " " + device.identifier + " " + why;

    // Once per port and reason, not on every try.
    if (reportedOpenFailures.contains (key))
        return;
    if (reportedOpenFailures.size() >= 64)
        reportedOpenFailures.clear();
    reportedOpenFailures.add (key);

    trace ("cannot open " + kind + " " + juce::String (index) + " \"" + device.name + "\" [" + device.identifier
           + "]" + (why.isNotEmpty() ? ": " + why : juce::String()));
}

void MidiInterfaceClass::updateSearchPorts()
{
    // Which ports are one device, and where routes go, over the whole
    // listing: a route may pass through a port the filter leaves out.
    std::vector<MidiPortSystem::Route> routes;
    const bool routesKnown = ports.getRoutes (routes);
    auto topology = PortTopology::of (
        lists.allOutputs, lists.allInputs,
        [this] (const juce::MidiDeviceInfo& o, const juce::MidiDeviceInfo& i) { return ports.isSameDevice (o, i); },
        routesKnown ? &routes : nullptr, ports.knowsDevices());

    const auto positionOf = [] (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier) {
        for (int i = 0; i < devices.size(); ++i)
            if (devices.getReference (i).identifier == identifier)
                return i;
        return -1;
    };
    std::vector<int> outputKeys (static_cast<size_t> (lists.allOutputs.size()), 0);
    for (const auto& out : handles.outputs())
        if (const int at = positionOf (lists.allOutputs, out.info.identifier); at >= 0)
            outputKeys[static_cast<size_t> (at)] = out.key;
    std::vector<int> inputKeys (static_cast<size_t> (lists.allInputs.size()), 0);
    for (const auto& in : handles.inputs())
        if (const int at = positionOf (lists.allInputs, in->info.identifier); at >= 0)
            inputKeys[static_cast<size_t> (at)] = in->key;
    topology.numberByKeys (outputKeys, inputKeys);

    std::vector<PairSearch::Port> outputs, inputs;
    std::map<int, int> inputKeyAt;   // position in the whole listing -> key
    for (const auto& in : handles.inputs())
    {
        const int at = positionOf (lists.allInputs, in->info.identifier);
        inputKeyAt[at] = in->key;
        inputs.push_back ({ in->key, lists.indexOfInput (in->info.identifier),
                            at >= 0 ? topology.inputDevice[static_cast<size_t> (at)] : -1, in->info.identifier });
    }
    for (const auto& out : handles.outputs())
    {
        const int at = positionOf (lists.allOutputs, out.info.identifier);
        PairSearch::Port port { out.key, lists.indexOfOutput (out.info.identifier), -1, out.info.identifier };
        if (at >= 0)
        {
            port.device = topology.outputDevice[static_cast<size_t> (at)];
            port.leaves = topology.leaves[static_cast<size_t> (at)];
            for (const int i : topology.routed[static_cast<size_t> (at)])
                if (const auto key = inputKeyAt.find (i); key != inputKeyAt.end())
                    port.routed.push_back (key->second);
        }
        outputs.push_back (std::move (port));
    }

    search.setPorts (std::move (outputs), std::move (inputs), routesKnown);
}

void MidiInterfaceClass::sendRequests (const PairSearch::Ask& ask)
{
    auto* out = handles.findOutput (ask.outputKey);
    if (out == nullptr)
        return;

    unsigned char models[maxModelIds];
    int count = 0;
    if (ask.modelFromInput != 0)
    {
        const auto* in = handles.findInput (ask.modelFromInput);
        if (in == nullptr)
            return;
        models[count++] = in->tap->replyModel.load();
    }
    else
    {
        std::copy (modelIdList, modelIdList + numModelIds, models);
        count = numModelIds;
    }

    // Only this thread sends on an output that is not the pair's. With no
    // model to ask for there is nothing to learn either.
    if (count == 0)
        return;
    if (ask.loopCheckFirst)
    {
        unsigned char check[LoopCheck::size];
        LoopCheck::build (check, loopCheckTag, ask.outputKey);
        out->port->sendMessageNow (juce::MidiMessage (check, LoopCheck::size, 0.0));
    }
    unsigned char request[SysexFrame::overhead];
    for (int i = 0; i < count; ++i)
    {
        const int length = SysexFrame::build (request, models[i], SysexFrame::cmdSwVersionRequest, nullptr, 0);
        out->port->sendMessageNow (juce::MidiMessage (request, length, 0.0));
    }
}

void MidiInterfaceClass::searchStep()
{
    const double start = now();
    handles.update (
        lists, start,
        [this] (const juce::String& kind, int index, const juce::MidiDeviceInfo& device, const juce::String& why) {
            traceOpenFailure (kind, index, device, why);
        },
        [this] { return threadShouldExit(); });
    if (threadShouldExit())
        return;
    updateSearchState ([refused = handles.refused (lists)] (SearchState& s) {
        s.refusedPort = refused.empty() ? juce::String() : refused.front().info.name;
        s.refusedWhy = refused.empty() ? juce::String() : refused.front().why;
    });
    updateSearchPorts();

    const auto step = search.step (now());
    for (const auto& note : step.notes)
        trace (note);
    for (const auto& ask : step.asks)
        sendRequests (ask);

    if (step.pairInput != 0)
    {
        setConnected (step.pairOutput, step.pairInput, step.throughLoop);
        return;
    }

    const int waitMs = lists.isEmpty() ? LinkTiming::emptyListMs
                                       : juce::jlimit (1, LinkTiming::roundListenMs,
                                                       static_cast<int> (std::ceil (step.wakeAtMs - now())));
    wait (waitMs);
}

void MidiInterfaceClass::run()
{
    while (! threadShouldExit())
    {
        const bool changed = lists.read();
        updateSearchState ([this] (SearchState& s) {
            s.unavailable = ports.getUnavailableReason();
            s.listed = true;
            s.outputs = lists.outputs.size();
            s.inputs = lists.inputs.size();
            s.allOutputs = lists.allOutputs.size();
            s.allInputs = lists.allInputs.size();
        });
        if (changed && traceFunction)
        {
            trace ("outputs: " + describePorts (lists.outputs));
            trace ("inputs: " + describePorts (lists.inputs));
        }

        if (connection.isConnected())
        {
            // Whatever the counts say, a port of the pair that went, or an
            // amplifier that stopped answering on it, ends the connection.
            const auto reason = whyPairLost();
            if (reason.isEmpty())
            {
                wait (LinkTiming::connectedPollMs);
                continue;
            }
            setDisconnected (reason);
        }

        searchStep();
    }

    if (connection.isConnected())
        connection.end();
    activeInputKey.store (0);
    handles.closeAll();
}
