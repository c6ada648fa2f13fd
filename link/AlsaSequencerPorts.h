// Voxmark Updater - JUCE's MIDI devices on the ALSA sequencer (Linux).
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

#if JUCE_LINUX

 #include <map>
 #include <memory>
 #include <mutex>
 #include <thread>
 #include <vector>

typedef struct _snd_seq snd_seq_t;

// JUCE's devices, opened through JUCE by the identifiers of the latest
// listing, and listed through one sequencer client of our own, held for the
// object's life, with the names and identifiers JUCE gives them ("client-port"):
// JUCE 7.0.5's own listing opens and closes a whole client on every call while
// no port is open, which every MIDI program on the desktop is told about.
//
// The client also reads the System Announce port, so that a handle whose port
// has gone is dead (isAlive) even when a new port has taken its identifier.
// JUCE does not report a refused subscription (a hardware port that another
// program holds), so every open is checked against the sequencer's
// subscriptions. The routes are the subscriptions among listed ports that
// neither end's client is ours (this process's).
//
// Listing, opening and the queries may come from more than one thread.
class AlsaSequencerPorts final : public MidiPortSystem
{
public:
    AlsaSequencerPorts();
    ~AlsaSequencerPorts() override;

    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;
    std::unique_ptr<Input> openInput (const juce::String& identifier,
                                      juce::MidiInputCallback* callback) override;
    juce::String getLastOpenError() const override;
    // The sequencer could not be opened: the device and the system's reason.
    juce::String getUnavailableReason() const override;
    // One sequencer client.
    bool isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const override;
    bool knowsDevices() const override { return true; }
    // A port of a card's driver marked as hardware.
    bool isExclusive (const juce::String& identifier) const override;
    bool getRoutes (std::vector<Route>& routes) override;

private:
    struct PortWatch;
    class OutputHandle;
    class InputHandle;

    struct Address
    {
        int client = -1, port = -1;
    };

    // A port as the route reading saw it.
    struct SeenPort
    {
        int client = -1, port = -1;
        unsigned int capability = 0;
        bool ours = false;
    };

    void openSequencer();
    void markDead (int client, int port);
    void readAnnouncements();
    void checkSubscriptions();
    std::vector<Address> ownSubscribers (const PortWatch& watch) const;
    std::shared_ptr<PortWatch> beginOpen (const juce::String& identifier, bool isInput);
    bool endOpen (bool opened, const std::shared_ptr<PortWatch>& watch);
    bool isListed (const PortWatch& watch) const;
    void setOpenError (const juce::String& why);
    juce::Array<juce::MidiDeviceInfo> listPorts (unsigned int capability);
    bool isOwnClient (int client, int pid, const char* name) const;

    mutable std::mutex lock;
    snd_seq_t* sequencer = nullptr;
    int clientId = -1;
    juce::String clientName;
    juce::String unavailable;   // why the sequencer did not open, while it did not
    bool announced = false;
    juce::uint32 lastOpenAttempt = 0;
    std::vector<std::weak_ptr<PortWatch>> watches;
    std::vector<Address> subscribedBefore;
    std::map<std::thread::id, juce::String> openErrors;   // per opening thread
    // Kept between route readings, so that reading them allocates nothing
    // once they have grown.
    std::vector<int> juceClients;
    std::vector<SeenPort> seenPorts;

    JUCE_DECLARE_NON_COPYABLE (AlsaSequencerPorts)
};

#endif
