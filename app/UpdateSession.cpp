// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateSession.h"

UpdateSession::UpdateSession (MidiPortSystem& ports, MidiInterfaceClass::Trace traceFunction, const juce::String& filter,
                              const PresetBaseClass* otherPreset)
    : portFilter (filter),
      trace (std::move (traceFunction)),
      preset (otherPreset == nullptr ? std::make_unique<PresetClass>() : nullptr),
      uploaded (otherPreset == nullptr ? preset.get() : otherPreset),
      link (std::make_unique<MidiInterfaceClass> (true, true, ports)),
      protocol (std::make_unique<BasicSysexProtocolClass> (link.get(), uploaded)),
      amplifier (std::make_unique<LinkedAmplifier> (*link, *protocol)),
      sequence (std::make_unique<UpdateSequence> (*amplifier, compatibility.minSwSvnNo))
{
    link->setTrace (trace);
    link->setPortFilter (portFilter);
}

UpdateSession::~UpdateSession()
{
    shutdown();
}

bool UpdateSession::start()
{
    return link->findDeviceThread (compatibility.modelIDs);
}

void UpdateSession::shutdown()
{
    sequence.reset();
    amplifier.reset();
    protocol.reset();
    link.reset();
    preset.reset();
}

UpdateSequence::Event UpdateSession::tick()
{
    const auto event = sequence->tick();
    note (event);

    if (trace)
        if (const auto said = getSentence().text(); said != lastSaid)
        {
            lastSaid = said;
            trace ("status: " + said);
        }
    return event;
}

void UpdateSession::note (UpdateSequence::Event event)
{
    using Event = UpdateSequence::Event;
    switch (event)
    {
        case Event::amplifierFound:
            outcome = Outcome::none;
            toggles = 0;
            break;
        case Event::uploadStarted:
            outcome = Outcome::none;
            break;
        case Event::connectionLost:
        case Event::uploadNotStarted:
            outcome = Outcome::lost;
            break;
        case Event::uploadNotConfirmed:
            outcome = Outcome::notConfirmed;
            break;
        case Event::uploadDone:
            toggles = 0;
            break;
        case Event::toggleStarted:
            ++toggles;
            toggleAnswered = false;
            break;
        case Event::toggleAnswered:
            toggleAnswered = true;
            break;
        case Event::toggleUnanswered:
            outcome = Outcome::toggleUnanswered;
            break;
        case Event::none:
        case Event::softwareAccepted:
        case Event::softwareTooOld:
        default:
            break;
    }
}

Status UpdateSession::getStatus() const
{
    Status s;
    s.portFilter = portFilter;
    s.minimum = compatibility.minSwSvnNo;
    s.model = link->getDeviceModelID();
    s.software = sequence->getSoftwareNumber();
    s.toggles = toggles;
    s.uploadDone = sequence->isDone();
    using Kind = Status::Kind;

    switch (sequence->getState())
    {
        case UpdateSequence::settling:
        case UpdateSequence::checkingSoftware:
            s.kind = Kind::checking;
            return s;

        case UpdateSequence::readyToUpload:
        case UpdateSequence::uploadDone:
            if (toggles == 0)
                s.kind = sequence->getState() == UpdateSequence::readyToUpload ? Kind::found : Kind::done;
            else if (sequence->isTogglePending())
                s.kind = Kind::toggling;
            else
                s.kind = toggleAnswered ? Kind::toggled : Kind::toggleUnanswered;
            return s;

        case UpdateSequence::uploading:
            s.kind = protocol->GetUpdateProgress() >= 1.0 ? Kind::confirming : Kind::uploading;
            return s;

        case UpdateSequence::softwareTooOld:
            s.kind = Kind::tooOld;
            return s;

        case UpdateSequence::waitingForDevice:
        case UpdateSequence::disconnected:
        default:
            break;
    }

    // Looking: what stands in the way, most basic first; an outcome is kept
    // until another amplifier is found.
    const auto search = link->getSearchState();
    s.ports = search.outputs + search.inputs;
    if (outcome == Outcome::notConfirmed)
        s.kind = Kind::notConfirmed;
    else if (outcome == Outcome::toggleUnanswered)
        s.kind = Kind::toggleUnanswered;
    else if (! search.listed)
        s.kind = Kind::starting;
    else if (search.unavailable.isNotEmpty())
    {
        s.kind = Kind::noMidiSystem;
        s.detail = search.unavailable;
    }
    else if (search.allOutputs + search.allInputs == 0)
        s.kind = Kind::noPorts;
    else if (portFilter.isNotEmpty() && (search.outputs == 0 || search.inputs == 0))
    {
        s.kind = Kind::portsFiltered;
        s.detail = search.outputs + search.inputs == 0 ? juce::String() : search.outputs == 0 ? "outputs" : "inputs";
    }
    else if (search.refusedPort.isNotEmpty())
    {
        s.kind = Kind::portHeld;
        s.detail = search.refusedPort;
    }
    else
        s.kind = outcome == Outcome::lost ? Kind::lost : Kind::looking;
    return s;
}
