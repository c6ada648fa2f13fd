// Voxmark Updater - the abstract upload protocol.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/InterfaceBaseClass.h"
#include "upload/PresetBaseClass.h"

// A thread that sends a preset record through a device link. Neither is
// owned; both must outlive the protocol.
class ProtocolBaseClass : public juce::Thread
{
public:
    ProtocolBaseClass (InterfaceBaseClass* link, const PresetBaseClass* presetRecord)
        : juce::Thread ("Protocol Thread"), deviceInterface (link), preset (presetRecord) {}

    ~ProtocolBaseClass() override = default;

    void run() override = 0;
    virtual void Upload() = 0;

protected:
    InterfaceBaseClass* const deviceInterface;
    const PresetBaseClass* const preset;

    JUCE_DECLARE_NON_COPYABLE (ProtocolBaseClass)
};
