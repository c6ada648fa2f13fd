// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/MidiInterfaceClass.h"

#include "link/Drv8x7.h"
#include "link/SysexFrame.h"

#include <algorithm>
#include <cstring>
#include <limits>

MidiInterfaceClass::MidiInterfaceClass (bool a, bool b, MidiPortSystem& portSystem)
    : juce::Thread ("Interface Thread"),
      ports (portSystem),
      enableB (b),
      enableA (a)
{
}

MidiInterfaceClass::~MidiInterfaceClass()
{
    // The loop looks at the exit flag between probes and its waits are
    // interruptible, so this returns within one enumeration and open; the
    // thread is never killed, and it closes the ports on its way out, after
    // which no input can call back into this object.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);

    const juce::ScopedLock sl (receivedFrames.getLock());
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
}

juce::String MidiInterfaceClass::describePorts (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    if (devices.isEmpty())
        return "none";

    juce::StringArray items;
    for (int i = 0; i < devices.size(); ++i)
        items.add (juce::String (i) + " \"" + devices.getReference (i).name + "\" ["
                   + devices.getReference (i).identifier + "]");
    return items.joinIntoString (", ");
}

void MidiInterfaceClass::setTrace (Trace function)
{
    if (! isThreadRunning())
        traceFunction = std::move (function);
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

bool MidiInterfaceClass::IsConnected() const          { return connected.load(); }
int MidiInterfaceClass::getDeviceSwSvnNo() const      { return deviceSwSvnNo.load(); }
unsigned char MidiInterfaceClass::getDeviceModelID() const { return deviceModelId.load(); }
int MidiInterfaceClass::getConnectionSerial() const   { return connectionSerial.load(); }

bool MidiInterfaceClass::getConnectedSwSvnNo (int& number) const
{
    const int serial = connectionSerial.load();
    if (! connected.load())
        return false;

    number = deviceSwSvnNo.load();
    return connected.load() && connectionSerial.load() == serial;
}

bool MidiInterfaceClass::ConfirmWithAmplifier (int timeoutMs)
{
    const int serial = connectionSerial.load();
    const int before = connectedReplies.load();
    const auto start = juce::Time::getMillisecondCounter();

    if (! TxToConnectedDevice (SysexFrame::cmdSwVersionRequest, nullptr, 0))
        return false;

    for (;;)
    {
        const auto elapsed = static_cast<int> (juce::Time::getMillisecondCounter() - start);
        if (connectedReplies.load() != before || elapsed >= timeoutMs || connectionSerial.load() != serial)
            break;
        // Woken by each reply; the slice bounds the wait should a wake-up go
        // to another waiter.
        replyArrived.wait (juce::jmin (50, timeoutMs - elapsed));
    }

    const bool sameConnection = connected.load() && connectionSerial.load() == serial;
    if (connectedReplies.load() != before && sameConnection)
        return true;

    if (sameConnection)
    {
        trace ("no answer on the pair within " + juce::String (timeoutMs) + " ms");
        // The discovery thread drops the pair and searches again.
        pairLostSerial.store (serial);
        notify();
    }
    return false;
}

int MidiInterfaceClass::getNumQueuedFrames() const
{
    // The array's size() takes no lock of its own.
    const juce::ScopedLock sl (receivedFrames.getLock());
    return receivedFrames.size();
}

size_t MidiInterfaceClass::getQueuedBytes() const
{
    const juce::ScopedLock sl (receivedFrames.getLock());
    size_t total = 0;
    for (const auto* frame : receivedFrames)
        total += static_cast<size_t> (frame->getRawDataSize());
    return total;
}

//==============================================================================
void MidiInterfaceClass::Tx (const void* data, unsigned long length)
{
    if (data == nullptr || length == 0 || length > static_cast<unsigned long> (std::numeric_limits<int>::max()))
        return;

    const juce::ScopedLock sl (sendLock);

    if (midiOutput == nullptr)
        return;

    midiOutput->sendMessageNow (juce::MidiMessage (data, static_cast<int> (length), 0.0));

    if (traceFunction)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        trace ("sent " + (SysexFrame::hasOurHeader (bytes, length) && length >= SysexFrame::overhead
                              ? describeFrame (bytes, length)
                              : juce::String (static_cast<juce::int64> (length)) + " bytes"));
    }
}

bool MidiInterfaceClass::TxOnPair (const void* data, unsigned long length, int serial)
{
    // Checked and sent under the lock: a port that discovery opened after
    // the connection ended never gets these bytes.
    const juce::ScopedLock sl (sendLock);
    if (serial == 0 || outputSerial != serial || ! connected.load() || midiOutput == nullptr)
        return false;

    Tx (data, length);
    return true;
}

bool MidiInterfaceClass::TxToConnectedDevice (unsigned char command, const void* payload,
                                              unsigned long length)
{
    if (length > maxTxPayload)
        return false;

    if (! connected.load())
        return false;

    if (length > 0 && payload == nullptr)
        return false;

    unsigned char frame[SysexFrame::overhead + Drv8x7PackedSize (static_cast<int> (maxTxPayload))];
    const int frameLength = SysexFrame::build (frame, deviceModelId.load(), command,
                                               static_cast<const unsigned char*> (payload),
                                               static_cast<int> (length));

    return TxOnPair (frame, static_cast<unsigned long> (frameLength), connectionSerial.load());
}

bool MidiInterfaceClass::Rx (unsigned char& command, void* destination,
                             unsigned int capacity, unsigned int& length)
{
    // Single reader: the oldest entry is taken out in one locked step.
    std::unique_ptr<juce::MidiMessage> frame (receivedFrames.removeAndReturn (0));

    if (frame == nullptr)
        return false;

    const auto* data = frame->getRawData();
    const auto size = static_cast<size_t> (frame->getRawDataSize());

    command = data[SysexFrame::commandPos];

    unsigned char packed[maxRxPackedPayload];
    int packedLength = 0;
    for (size_t i = SysexFrame::payloadPos;
         i < size && data[i] != SysexFrame::end && packedLength < maxRxPackedPayload; ++i)
        packed[packedLength++] = data[i];

    unsigned char unpacked[maxRxPackedPayload];
    const int unpackedLength = Drv8x7Unpack (unpacked, packed, packedLength);

    if (static_cast<unsigned int> (unpackedLength) >= capacity || destination == nullptr)
        return false;

    std::memcpy (destination, unpacked, static_cast<size_t> (unpackedLength));
    length = static_cast<unsigned int> (unpackedLength);
    return true;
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
    handleIncomingFrom (activeInputId.load(), data, size);
}

void MidiInterfaceClass::handleIncomingFrom (int inputId, const unsigned char* data, size_t size)
{
    // Only the input being probed, or the connected one, is listened to: a
    // reply on another input says nothing about the pair in use.
    if (inputId == 0 || inputId != activeInputId.load())
        return;

    // Too short to hold a header and command byte: nothing to read.
    if (data == nullptr || size < static_cast<size_t> (SysexFrame::headerSize))
        return;

    if (! SysexFrame::hasOurHeader (data, size) || ! isAcceptedModel (data[SysexFrame::modelPos]))
        return;

    const unsigned char command = data[SysexFrame::commandPos];
    const unsigned char model = data[SysexFrame::modelPos];

    // Our own request, preset, toggle or upload frame, echoed by a loopback
    // port such as "Midi Through": never the amplifier.
    if (SysexFrame::isApplicationCommand (command))
        return;

    // A reply too short for its five packed bytes and F7 is not read at all.
    int32_t number = 0;
    const bool isReply = command == SysexFrame::cmdSwVersionReply;
    if (isReply && ! SysexFrame::readSwReply (data, size, number))
        return;

    if (traceFunction)
        trace ("received " + describeFrame (data, size)
               + (isReply ? ", software number " + juce::String (number) : juce::String()));

    if (! connected.load())
    {
        // Discovery: the frame names an amplifier on this input; the
        // discovery thread confirms the pair before it counts.
        if (isReply)
        {
            lastReplyTime.store (juce::Time::getMillisecondCounter());

            if (confirming.load())
            {
                confirmedNumber.store (number);
                candidateModel.store (model);
                confirmed.store (true);
                notify();
                return;
            }
        }

        if (! candidateSeen.load())
        {
            candidateModel.store (model);
            candidateSeen.store (true);
        }
        return;
    }

    deviceModelId.store (model);

    if (isReply)
    {
        deviceSwSvnNo.store (number);
        ++connectedReplies;
        replyArrived.signal();
        return;
    }

    {
        const juce::ScopedLock sl (receivedFrames.getLock());
        // Outside input must not grow memory: the oldest frame goes first,
        // and a frame keeps only what Rx can read of it.
        while (receivedFrames.size() >= maxQueuedFrames)
            receivedFrames.remove (0);

        if (size <= static_cast<size_t> (maxQueuedFrameSize))
        {
            receivedFrames.add (new juce::MidiMessage (data, static_cast<int> (size), 0.0));
        }
        else
        {
            unsigned char kept[maxQueuedFrameSize];
            std::memcpy (kept, data, static_cast<size_t> (maxQueuedFrameSize - 1));
            kept[maxQueuedFrameSize - 1] = SysexFrame::end;
            receivedFrames.add (new juce::MidiMessage (kept, maxQueuedFrameSize, 0.0));
        }
    }
    sendChangeMessage();
}

//==============================================================================
void MidiInterfaceClass::setConnected (int number, unsigned char model, int outputIdx, int inputIdx)
{
    // The number and model are in place before anyone sees the connection.
    deviceModelId.store (model);
    deviceSwSvnNo.store (number);

    {
        const juce::ScopedLock sl (stateLock);
        const juce::ScopedLock sendSl (sendLock);
        outputSerial = ++connectionSerial;
        connected.store (true);
        sendChangeMessage();
    }

    trace ("pair chosen: output " + juce::String (outputIdx) + " \"" + outputDevices.getReference (outputIdx).name
           + "\", input " + juce::String (inputIdx) + " \"" + inputDevices.getReference (inputIdx).name + "\"");

    // Other programs may have every other port now.
    ports.releaseAllExcept (outputDevices.getReference (outputIdx).identifier,
                            inputDevices.getReference (inputIdx).identifier);
}

void MidiInterfaceClass::setDisconnected (const juce::String& reason)
{
    {
        const juce::ScopedLock sl (stateLock);
        // From here on no frame of the old input counts.
        activeInputId.store (0);
        connected.store (false);
        outputIndex = 0;
        // A reconnection never reads the previous amplifier's number.
        deviceSwSvnNo.store (-1);
        deviceModelId.store (0);
    }
    sendChangeMessage();
    trace ("disconnected: " + reason);
    // The input stays open and started, unheard, until the next probe's input
    // has started: JUCE's reader must never be left without a started input
    // while discovery goes on.
    closeOutputDevice();
}

int MidiInterfaceClass::getNumberOfinputsAndOutputs()
{
    prevNumOutputs = numOutputs;
    prevNumInputs = numInputs;
    auto outputs = ports.getOutputs();
    auto inputs = ports.getInputs();

    if (traceFunction && (outputs != outputDevices || inputs != inputDevices || ! enumerated))
    {
        trace ("outputs: " + describePorts (outputs));
        trace ("inputs: " + describePorts (inputs));
    }
    enumerated = true;

    outputDevices = std::move (outputs);
    numOutputs = outputDevices.size();
    inputDevices = std::move (inputs);
    numInputs = inputDevices.size();
    return numInputs;
}

void MidiInterfaceClass::traceOpenFailure (const juce::String& kind, int index, const juce::MidiDeviceInfo& device)
{
    const auto why = ports.getLastOpenError();
    const auto key = kind + " " + device.identifier + " " + why;

    // Once per port and reason, not on every pass.
    if (reportedOpenFailures.contains (key))
        return;
    if (reportedOpenFailures.size() >= 64)
        reportedOpenFailures.clear();
    reportedOpenFailures.add (key);

    trace ("cannot open " + kind + " " + juce::String (index) + " \"" + device.name + "\" [" + device.identifier
           + "]" + (why.isNotEmpty() ? ": " + why : juce::String()));
}

bool MidiInterfaceClass::openOutputDevice (int index)
{
    closeOutputDevice();

    if (! juce::isPositiveAndBelow (index, outputDevices.size()))
        return false;

    auto next = ports.openOutput (outputDevices.getReference (index).identifier);
    const bool opened = next != nullptr;
    if (! opened)
        traceOpenFailure ("output", index, outputDevices.getReference (index));
    openOutputId = opened ? outputDevices.getReference (index).identifier : juce::String();
    const juce::ScopedLock sl (sendLock);
    midiOutput = std::move (next);
    return opened;
}

bool MidiInterfaceClass::openInputDevice (int index)
{
    if (! juce::isPositiveAndBelow (index, inputDevices.size()))
        return false;

    auto next = std::make_unique<OpenInput>();
    next->tap = std::make_unique<InputTap> (*this, nextInputId++);
    next->input = ports.openInput (inputDevices.getReference (index).identifier, next->tap.get());

    // A failed open keeps the current input: with JUCE 7.0.5 on ALSA, a
    // moment with no started input can leave every later input deaf.
    if (next->input == nullptr)
    {
        traceOpenFailure ("input", index, inputDevices.getReference (index));
        return false;
    }

    // For the same reason the new input starts before the old one goes.
    next->input->start();
    activeInputId.store (next->tap->id);
    std::swap (midiInput, next);

    if (next != nullptr)
        next->input->stop();
    return true;
}

void MidiInterfaceClass::closeInputDevice()
{
    activeInputId.store (0);

    if (midiInput != nullptr)
    {
        midiInput->input->stop();
        midiInput.reset();
    }
}

void MidiInterfaceClass::closeOutputDevice()
{
    // Taken out under the lock, deleted after it: a send never waits behind
    // the device's teardown, and no send uses it meanwhile.
    std::unique_ptr<MidiPortSystem::Output> old;
    {
        const juce::ScopedLock sl (sendLock);
        old = std::move (midiOutput);
        outputSerial = 0;
    }
}

bool MidiInterfaceClass::isOutputOpen()
{
    const juce::ScopedLock sl (sendLock);
    return midiOutput != nullptr;
}

void MidiInterfaceClass::sendSwRequests (const unsigned char* models, int count)
{
    unsigned char request[SysexFrame::overhead];

    const juce::ScopedLock sl (sendLock);

    if (midiOutput == nullptr)
        return;

    if (count > 0)
        requestSentAt[openOutputId] = juce::Time::getMillisecondCounter();

    for (int i = 0; i < count; ++i)
    {
        const int length = SysexFrame::build (request, models[i], SysexFrame::cmdSwVersionRequest, nullptr, 0);
        midiOutput->sendMessageNow (juce::MidiMessage (request, length, 0.0));
    }
}

// Waits until no reply has come for replyQuietMs, so that replies to earlier
// requests are in. False on exit.
bool MidiInterfaceClass::drainReplies()
{
    const auto start = juce::Time::getMillisecondCounter();
    lastReplyTime.store (start);

    for (;;)
    {
        if (threadShouldExit())
            return false;

        const auto now = juce::Time::getMillisecondCounter();
        const auto quietFor = static_cast<int> (now - lastReplyTime.load());
        if (quietFor >= replyQuietMs || static_cast<int> (now - start) >= answerLimitMs)
            return true;

        wait (juce::jmax (1, replyQuietMs - quietFor));
    }
}

// Waits until every request sent to another output is older than
// answerLimitMs: a reply that comes after that answers no request of theirs.
// False on exit.
bool MidiInterfaceClass::waitOutRequestsElsewhere (const juce::String& outputIdentifier)
{
    for (;;)
    {
        if (threadShouldExit())
            return false;

        const auto now = juce::Time::getMillisecondCounter();
        int remaining = 0;
        for (const auto& [identifier, sentAt] : requestSentAt)
            if (identifier != outputIdentifier)
                remaining = juce::jmax (remaining, answerLimitMs - static_cast<int> (now - sentAt));

        if (remaining <= 0)
            return true;

        wait (remaining);
    }
}

// A frame on the probed input names an amplifier there, but a late reply can
// come in while another device's output is open, and a route someone made can
// carry another output's requests to the amplifier. The pair counts only when
// a fresh request on one output is answered on this input, and only an output
// of the input's own device, or one whose every rival request is older than
// an answer can be, is trusted with it. The input's own device goes first,
// then the output in use, then the others in order.
bool MidiInterfaceClass::confirmPair (int inputIndex)
{
    const auto& input = inputDevices.getReference (inputIndex);

    juce::Array<int> order;
    for (int o = 0; o < numOutputs; ++o)
        if (ports.isSameDevice (outputDevices.getReference (o), input))
            order.add (o);
    // A port that is both output and input first.
    std::stable_sort (order.begin(), order.end(), [&] (int a, int b) {
        return (outputDevices.getReference (a).identifier == input.identifier)
             > (outputDevices.getReference (b).identifier == input.identifier);
    });
    const int ownDevice = order.size();

    order.addIfNotAlreadyThere (outputIndex);
    for (int k = 1; k < numOutputs; ++k)
        order.addIfNotAlreadyThere ((outputIndex + k) % numOutputs);

    for (int i = 0; i < order.size() && ! threadShouldExit(); ++i)
        if (tryPair (order[i], inputIndex, i < ownDevice))
            return true;

    return false;
}

bool MidiInterfaceClass::tryPair (int candidate, int inputIndex, bool sameDevice)
{
    const auto& identifier = outputDevices.getReference (candidate).identifier;

    if (candidate != outputIndex || openOutputId != identifier || ! isOutputOpen())
    {
        outputIndex = candidate;
        if (! openOutputDevice (candidate))
            return false;
    }

    if (! (sameDevice ? drainReplies() : waitOutRequestsElsewhere (identifier)))
        return false;

    trace ("confirming: output " + juce::String (candidate) + ", input " + juce::String (inputIndex)
           + (sameDevice ? ", one device" : ""));
    const unsigned char model = candidateModel.load();
    confirmed.store (false);
    confirming.store (true);
    sendSwRequests (&model, 1);

    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        const auto elapsed = static_cast<int> (juce::Time::getMillisecondCounter() - start);
        if (confirmed.load() || threadShouldExit() || elapsed >= answerLimitMs)
            break;
        wait (answerLimitMs - elapsed);
    }

    confirming.store (false);

    if (! confirmed.load())
        return false;

    setConnected (confirmedNumber.load(), candidateModel.load(), candidate, inputIndex);
    return true;
}

juce::String MidiInterfaceClass::whyPairLost()
{
    if (numOutputs != prevNumOutputs || numInputs != prevNumInputs)
        return "the port lists changed";

    if (pairLostSerial.load() == connectionSerial.load())
        return "the amplifier did not answer on the pair";

    // Only this thread replaces the output, so it reads it without the send
    // lock, and never waits behind a send.
    if (midiOutput == nullptr || ! midiOutput->isAlive())
        return "the output port of the pair has gone";

    if (midiInput == nullptr || ! midiInput->input->isAlive())
        return "the input port of the pair has gone";

    return {};
}

void MidiInterfaceClass::run()
{
    while (! threadShouldExit())
    {
        bool probed = false;
        bool nothingToProbe = false;

        if (connected.load())
        {
            getNumberOfinputsAndOutputs();

            // Whatever the counts say, a port of the pair that went, or an
            // amplifier that stopped answering on it, ends the connection.
            if (const auto reason = whyPairLost(); reason.isNotEmpty())
                setDisconnected (reason);
        }
        else
        {
            getNumberOfinputsAndOutputs();

            nothingToProbe = numOutputs == 0 || numInputs == 0;

            if (! nothingToProbe)
            {
                bool outputOpen = openOutputDevice (outputIndex);

                for (int i = 0; outputOpen && i < numInputs && ! threadShouldExit(); ++i)
                {
                    if (! openInputDevice (i))
                        continue;

                    trace ("probe: output " + juce::String (outputIndex) + ", input " + juce::String (i));
                    candidateSeen.store (false);
                    sendSwRequests (modelIdList, numModelIds);
                    probed = true;
                    wait (probeWaitMs);

                    if (candidateSeen.load() && ! threadShouldExit())
                    {
                        // Confirming may open other outputs; the pass ends here.
                        confirmPair (i);
                        break;
                    }
                }
            }

            ++outputIndex;
            if (! connected.load() && outputIndex >= numOutputs)
                outputIndex = 0;
        }

        // A pass that waited for no reply pauses briefly, so that the loop
        // never spins on enumeration.
        if (! probed)
            wait (nothingToProbe ? emptyPassWaitMs : idlePassWaitMs);
    }

    closeInputDevice();
    closeOutputDevice();
}
