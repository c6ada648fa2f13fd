// Voxmark Updater - the abstract device link.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

// The application's connection to the amplifier. Failures are reported by
// results only: booleans for refusals, -1 for a value not yet received.
class InterfaceBaseClass : public juce::ChangeBroadcaster
{
public:
    ~InterfaceBaseClass() override = default;

    // Takes the oldest received frame: its command byte and unpacked payload.
    virtual bool Rx (unsigned char& command, void* destination,
                     unsigned int capacity, unsigned int& length) = 0;

    // Sends `length` bytes as they are when an output is open.
    virtual void Tx (const void* data, unsigned long length) = 0;

    virtual bool IsConnected() const = 0;

    // Sends `length` bytes as they are, on the pair of the connection with
    // serial `connectionSerial` (getConnectionSerial) and nowhere else: false,
    // and nothing sent, once that connection has ended.
    virtual bool TxOnPair (const void* data, unsigned long length, int connectionSerial) = 0;

    // Builds one frame for the connected amplifier and sends it.
    virtual bool TxToConnectedDevice (unsigned char command, const void* payload,
                                      unsigned long length) = 0;

    // Starts the search for an amplifier of one of the models in the
    // zero-terminated list.
    virtual bool findDeviceThread (const unsigned char* modelList) = 0;

    virtual int getDeviceSwSvnNo() const = 0;
    virtual unsigned char getDeviceModelID() const = 0;

    // Changes with every new connection: a sender that sees the same serial
    // and IsConnected() after its last byte was connected all along.
    virtual int getConnectionSerial() const = 0;

    // Asks the connected amplifier for its software number on the pair in
    // use and waits up to `timeoutMs` for its reply on that pair's input: true
    // only when it answered and the connection lasted. Without an answer the
    // link takes the pair as lost and searches again. Blocks the caller.
    virtual bool ConfirmWithAmplifier (int timeoutMs) = 0;
};
