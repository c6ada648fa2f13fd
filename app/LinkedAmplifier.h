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

    bool isConnected() const override                   { return link.IsConnected(); }
    bool readSoftwareNumber (int& number) const override { return link.getConnectedSwSvnNo (number); }

    bool startUpload() override { return protocol.StartUpload(); }

    double getUploadProgress() const override { return protocol.GetUpdateProgress(); }

    // The thread's last act is the state; it is over once the thread is.
    bool hasUploadEnded() const override
    {
        return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished && ! protocol.isThreadRunning();
    }

    bool wasUploadDelivered() const override { return protocol.WasDelivered(); }

    bool startToggle() override { return protocol.Toggle(); }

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
