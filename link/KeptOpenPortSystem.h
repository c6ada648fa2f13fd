// Voxmark Updater - a port system that keeps every port it opened open.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/MidiPortSystem.h"

#include <map>
#include <memory>

// Wraps another port system and opens each port of it at most once: an input
// is opened and started on first use and stays started while its port is
// listed and alive; an output stays open likewise. Exclusive ports are not
// kept: they are the base's own handles. Once the link has its
// pair, everything else is let go (releaseAllExcept). What openInput and openOutput hand
// out are light handles on these: starting a handle only selects whose
// callback hears the port, and deleting it closes nothing.
//
// On the ALSA sequencer this ends two hazards of JUCE 7.0.5: its shared
// input reader cannot be left without a started input while the link goes on
// probing (which can make every later input deaf), and no port, subscription
// or client is created and destroyed for every probe (which every MIDI
// program on the desktop is told about). A subscription to a hardware port
// opens its raw device without sharing, hence the release once connected.
// (A Windows input is exclusive: do not use this there.)
//
// Threads: listing and opening on one thread at a time (the link's discovery
// thread); the wrapped inputs call back on their own thread.
class KeptOpenPortSystem final : public MidiPortSystem
{
public:
    // `base` must outlive this object.
    explicit KeptOpenPortSystem (MidiPortSystem& base);
    ~KeptOpenPortSystem() override;

    // Listing also lets go of ports that are no longer listed: outputs at
    // once, inputs once another input is started (so that one always is).
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;
    std::unique_ptr<Input> openInput (const juce::String& identifier,
                                      juce::MidiInputCallback* callback) override;
    juce::String getLastOpenError() const override;
    juce::String getUnavailableReason() const override;
    bool isExclusive (const juce::String& identifier) const override;
    bool isSameDevice (const juce::MidiDeviceInfo& output, const juce::MidiDeviceInfo& input) const override;
    bool knowsDevices() const override;
    // The base's, which tells the subscriptions of the kept ports from routes.
    bool getRoutes (std::vector<Route>& routes) override;
    // Closes every kept port but these two; the next search opens them again.
    void releaseAllExcept (const juce::String& outputIdentifier, const juce::String& inputIdentifier) override;

    int getNumOpenInputs() const noexcept  { return static_cast<int> (inputs.size() + staleInputs.size()); }
    int getNumOpenOutputs() const noexcept { return static_cast<int> (outputs.size()); }

private:
    class SharedInput;
    class SharedOutput;
    class InputHandle;
    class OutputHandle;

    MidiPortSystem& base;
    std::map<juce::String, std::shared_ptr<SharedOutput>> outputs;
    std::map<juce::String, std::shared_ptr<SharedInput>> inputs;
    std::vector<std::shared_ptr<SharedInput>> staleInputs;   // no longer listed

    JUCE_DECLARE_NON_COPYABLE (KeptOpenPortSystem)
};
