// Voxmark Updater - what the window and the command line both run on.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/LinkedAmplifier.h"
#include "app/StatusText.h"
#include "app/UpdateSequence.h"
#include "link/MidiInterfaceClass.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <memory>

// Owns the preset, the link, the protocol on both, the update sequence's
// amplifier and the sequence, built in that order and destroyed in the
// reverse one (the protocol's thread ends before the link and the preset it
// uses go). A front end starts it, ticks it every LinkTiming::tickIntervalMs
// on one thread and shows getStatus(); each change of the status's sentence
// is also written to the trace, so that the support log says what the user
// was told.
class UpdateSession
{
public:
    // `ports` must outlive the session. `trace`, if any, receives the link's
    // support-log lines and the status sentences; with a `portFilter`, only
    // the ports whose name contains it are searched. The preset is the
    // embedded one unless another is given (tests), which must outlive the
    // session.
    explicit UpdateSession (MidiPortSystem& ports, MidiInterfaceClass::Trace trace = {},
                            const juce::String& portFilter = {}, const PresetBaseClass* otherPreset = nullptr);
    ~UpdateSession();

    // Starts the search; false when the link's thread did not start.
    bool start();
    // One step of the sequence; what happened in it.
    UpdateSequence::Event tick();
    // Ends the protocol's thread, then the link's; the getters below must
    // not be used after it.
    void shutdown();

    // What the program is doing and why, as of the last tick and the link's
    // latest listing.
    Status getStatus() const;
    StatusSentence getSentence() const { return StatusText::describe (getStatus()); }

    UpdateSequence& getSequence()                 { return *sequence; }
    const UpdateSequence& getSequence() const     { return *sequence; }
    MidiInterfaceClass& getLink()                 { return *link; }
    BasicSysexProtocolClass& getProtocol()        { return *protocol; }
    const PresetBaseClass& getPreset() const      { return *uploaded; }
    const Compatibility& getCompatibility() const { return compatibility; }

private:
    // The outcome the status keeps saying until the next one.
    enum class Outcome
    {
        none,
        lost,
        notConfirmed,
        toggleUnanswered
    };

    void note (UpdateSequence::Event event);

    const Compatibility compatibility;
    const juce::String portFilter;
    MidiInterfaceClass::Trace trace;
    Outcome outcome = Outcome::none;
    int toggles = 0;          // started since the upload was done
    bool toggleAnswered = false;
    juce::String lastSaid;    // the sentence last written to the trace

    std::unique_ptr<PresetClass> preset;
    const PresetBaseClass* const uploaded;   // the preset's, unless another was given
    std::unique_ptr<MidiInterfaceClass> link;
    std::unique_ptr<BasicSysexProtocolClass> protocol;
    std::unique_ptr<LinkedAmplifier> amplifier;
    std::unique_ptr<UpdateSequence> sequence;

    JUCE_DECLARE_NON_COPYABLE (UpdateSession)
};
