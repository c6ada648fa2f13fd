// A JUCE console program with none of Voxmark Updater's code, built as
// voxmark-updater.exe is: it starts JUCE (init), lists the MIDI devices too
// (list), or also opens every output and every input, the inputs started,
// and closes them all (open); then it returns 0 from main. The VM test runs
// it under the same Wine as the product, to tell how a plain JUCE program
// that has used Wine's MIDI ends.
// usage: voxmark-minimal-midi init | list | open
// SPDX-License-Identifier: GPL-3.0-or-later
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
    class Ignore final : public juce::MidiInputCallback
    {
    public:
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
    };
}

int main (int argc, char** argv)
{
    const bool open = argc > 1 && std::strcmp (argv[1], "open") == 0;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    if (argc > 1 && std::strcmp (argv[1], "init") == 0)
    {
        std::cout << "returning 0 from main" << std::endl;
        return 0;
    }

    const auto outputs = juce::MidiOutput::getAvailableDevices();
    const auto inputs = juce::MidiInput::getAvailableDevices();
    for (const auto& d : outputs)
        std::cout << "output: " << d.name << std::endl;
    for (const auto& d : inputs)
        std::cout << "input: " << d.name << std::endl;

    if (open)
    {
        Ignore ignore;
        std::vector<std::unique_ptr<juce::MidiOutput>> openOutputs;
        std::vector<std::unique_ptr<juce::MidiInput>> openInputs;
        for (const auto& d : outputs)
            if (auto device = juce::MidiOutput::openDevice (d.identifier))
                openOutputs.push_back (std::move (device));
        for (const auto& d : inputs)
            if (auto device = juce::MidiInput::openDevice (d.identifier, &ignore))
                openInputs.push_back (std::move (device));
        for (auto& input : openInputs)
            input->start();
        juce::Thread::sleep (500);
        for (auto& input : openInputs)
            input->stop();
        std::cout << "opened and closed " << openOutputs.size() << " outputs and "
                  << openInputs.size() << " inputs" << std::endl;
        openInputs.clear();
        openOutputs.clear();
    }

    std::cout << "returning 0 from main" << std::endl;
    return 0;
}
