// Voxmark Updater - the update sequence's amplifier: the link and the protocol.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/UpdateSequence.h"
#include "link/MidiInterfaceClass.h"
#include "upload/BasicSysexProtocolClass.h"

// Both must outlive it. Message thread (or the command line's only thread).
class LinkedAmplifier : public UpdateSequence::Amplifier
{
public:
    LinkedAmplifier (MidiInterfaceClass& l, BasicSysexProtocolClass& p) : link (l), protocol (p) {}

    bool isConnected() const override        { return link.IsConnected(); }
    int getConnectionSerial() const override { return link.getConnectionSerial(); }

    // The serial is the same before and after the read: no other connection
    // began in between, so the number is that connection's.
    bool readSoftwareNumber (int& number, int& serial) const override
    {
        const int before = link.getConnectionSerial();
        if (! link.getConnectedSwSvnNo (number) || link.getConnectionSerial() != before)
            return false;
        serial = before;
        return true;
    }

    bool startUpload (int serial) override { return protocol.StartUpload (serial); }

    double getUploadProgress() const override { return protocol.GetUpdateProgress(); }

    // The thread's last act is the state; it is over once the thread is.
    bool hasUploadEnded() const override
    {
        return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished && ! protocol.isThreadRunning();
    }

    bool wasUploadDelivered() const override { return protocol.WasDelivered(); }

    bool startToggle (int serial) override { return protocol.Toggle (serial); }

    bool hasToggleEnded() const override
    {
        const int s = protocol.GetToggleState();
        return (s == BasicSysexProtocolClass::toggleAnswered || s == BasicSysexProtocolClass::toggleUnanswered)
               && ! protocol.isThreadRunning();
    }

    bool wasToggleAnswered() const override
    {
        return protocol.GetToggleState() == BasicSysexProtocolClass::toggleAnswered;
    }

private:
    MidiInterfaceClass& link;
    BasicSysexProtocolClass& protocol;
};
