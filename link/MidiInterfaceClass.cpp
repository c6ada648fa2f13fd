// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/MidiInterfaceClass.h"

#include "link/Drv8x7.h"
#include "link/SysexFrame.h"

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

    juce::String describePorts (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        if (devices.isEmpty())
            return "none";

        juce::StringArray items;
        for (int i = 0; i < devices.size(); ++i)
            items.add (juce::String (i) + " \"" + devices.getReference (i).name + "\" ["
                       + devices.getReference (i).identifier + "]");
        return items.joinIntoString (", ");
    }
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

int MidiInterfaceClass::getNumQueuedFrames() const
{
    // The array's size() takes no lock of its own.
    const juce::ScopedLock sl (receivedFrames.getLock());
    return receivedFrames.size();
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
    Tx (frame, static_cast<unsigned long> (frameLength));
    return true;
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
    // Too short to hold a header and command byte: nothing to read.
    if (data == nullptr || size < static_cast<size_t> (SysexFrame::headerSize))
        return;

    if (! SysexFrame::hasOurHeader (data, size) || ! isAcceptedModel (data[SysexFrame::modelPos]))
        return;

    const unsigned char command = data[SysexFrame::commandPos];

    // Our own request, echoed by a loopback port such as "Midi Through":
    // never the amplifier.
    if (command == SysexFrame::cmdSwVersionRequest)
        return;

    // A reply too short for its five packed bytes and F7 is not read at all.
    int32_t number = 0;
    const bool isReply = command == SysexFrame::cmdSwVersionReply;
    if (isReply && ! SysexFrame::readSwReply (data, size, number))
        return;

    if (traceFunction)
        trace ("received " + describeFrame (data, size)
               + (isReply ? ", software number " + juce::String (number) : juce::String()));

    deviceModelId.store (data[SysexFrame::modelPos]);

    {
        const juce::ScopedLock sl (stateLock);
        if (! connected.load())
        {
            connected.store (true);
            sendChangeMessage();
        }
    }

    if (! isReply)
    {
        {
            const juce::ScopedLock sl (receivedFrames.getLock());
            // Outside input must not grow memory: the oldest frame goes first.
            while (receivedFrames.size() >= maxQueuedFrames)
                receivedFrames.remove (0);
            receivedFrames.add (new juce::MidiMessage (data, static_cast<int> (size), 0.0));
        }
        sendChangeMessage();
        return;
    }

    deviceSwSvnNo.store (number);
}

//==============================================================================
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

void MidiInterfaceClass::openOutputDevice (int index)
{
    closeOutputDevice();

    if (! juce::isPositiveAndBelow (index, outputDevices.size()))
        return;

    auto next = ports.openOutput (outputDevices.getReference (index).identifier);
    const juce::ScopedLock sl (sendLock);
    midiOutput = std::move (next);
}

void MidiInterfaceClass::openInputDevice (int index)
{
    std::unique_ptr<MidiPortSystem::Input> next;

    if (juce::isPositiveAndBelow (index, inputDevices.size()))
        next = ports.openInput (inputDevices.getReference (index).identifier, this);

    // The new input is started before the old one is deleted: with JUCE 7.0.5
    // on ALSA, deleting the last started input and starting another shortly
    // after can leave no input delivering at all.
    if (next != nullptr)
        next->start();

    std::swap (midiInput, next);

    if (next != nullptr)
        next->stop();
}

void MidiInterfaceClass::closeInputDevice()
{
    if (midiInput != nullptr)
    {
        midiInput->stop();
        midiInput.reset();
    }
}

void MidiInterfaceClass::closeOutputDevice()
{
    std::unique_ptr<MidiPortSystem::Output> old;
    {
        const juce::ScopedLock sl (sendLock);
        old = std::move (midiOutput);
        // Closed inside the lock, so that no Tx is using it meanwhile.
        old.reset();
    }
}

void MidiInterfaceClass::sendSwRequests()
{
    unsigned char request[SysexFrame::overhead];

    const juce::ScopedLock sl (sendLock);

    if (midiOutput == nullptr)
        return;

    for (int i = 0; i < numModelIds; ++i)
    {
        const int length = SysexFrame::build (request, modelIdList[i], SysexFrame::cmdSwVersionRequest, nullptr, 0);
        midiOutput->sendMessageNow (juce::MidiMessage (request, length, 0.0));
    }
}

void MidiInterfaceClass::run()
{
    while (! threadShouldExit())
    {
        bool probed = false;

        if (connected.load())
        {
            getNumberOfinputsAndOutputs();

            if (numOutputs != prevNumOutputs || numInputs != prevNumInputs)
            {
                // Once the input is gone no late frame can mark the link
                // connected again behind the reset below.
                closeInputDevice();
                {
                    const juce::ScopedLock sl (stateLock);
                    connected.store (false);
                    outputIndex = 0;
                }
                sendChangeMessage();
                trace ("disconnected: the port lists changed");
                closeOutputDevice();
            }
        }
        else
        {
            getNumberOfinputsAndOutputs();

            if (numOutputs > 0 && numInputs > 0)
            {
                openOutputDevice (outputIndex);

                bool outputOpen;
                {
                    const juce::ScopedLock sl (sendLock);
                    outputOpen = midiOutput != nullptr;
                }

                for (int i = 0; outputOpen && i < numInputs && ! threadShouldExit(); ++i)
                {
                    openInputDevice (i);

                    if (midiInput == nullptr)
                        continue;

                    trace ("probe: output " + juce::String (outputIndex) + ", input " + juce::String (i));
                    sendSwRequests();
                    probed = true;
                    wait (probeWaitMs);

                    if (connected.load())
                    {
                        trace ("pair chosen: output " + juce::String (outputIndex) + " \""
                               + outputDevices.getReference (outputIndex).name + "\", input " + juce::String (i)
                               + " \"" + inputDevices.getReference (i).name + "\"");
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
            wait (idlePassWaitMs);
    }

    closeInputDevice();
    closeOutputDevice();
}
