// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PairConnection.h"

int PairConnection::begin (MidiPortSystem::Output& pairOutput, int outKey, int inKey,
                           int number, unsigned char m, const std::function<void()>& announce)
{
    // The number and model are in place before anyone sees the connection.
    model.store (m);
    softwareNumber.store (number);
    outputKey.store (outKey);
    inputKey.store (inKey);

    const juce::ScopedLock sl (stateLock);
    int newSerial = 0;
    {
        const juce::ScopedLock sendSl (sendLock);
        newSerial = ++serial;
        output = &pairOutput;
        outputSerial = newSerial;
    }
    connected.store (true);
    announce();
    return newSerial;
}

void PairConnection::end()
{
    const juce::ScopedLock sl (stateLock);
    {
        // Waits for a send in progress; none starts on this output afterwards.
        const juce::ScopedLock sendSl (sendLock);
        output = nullptr;
        outputSerial = 0;
    }
    connected.store (false);
    outputKey.store (0);
    inputKey.store (0);
    // A reconnection never reads the previous amplifier's number.
    softwareNumber.store (-1);
    model.store (0);
}

bool PairConnection::send (const juce::MidiMessage& message, const std::function<void()>& beforeSend)
{
    const juce::ScopedLock sl (sendLock);
    if (output == nullptr)
        return false;
    beforeSend();
    output->sendMessageNow (message);
    return true;
}

bool PairConnection::sendOnPair (const juce::MidiMessage& message, int connectionSerial,
                                 const std::function<void()>& beforeSend)
{
    // Checked and sent under the lock: a port that discovery opened after
    // the connection ended never gets these bytes.
    const juce::ScopedLock sl (sendLock);
    if (connectionSerial == 0 || outputSerial != connectionSerial || ! connected.load() || output == nullptr)
        return false;
    beforeSend();
    output->sendMessageNow (message);
    return true;
}
