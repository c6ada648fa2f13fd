// Voxmark Updater demo - the application's window on a simulated MIDI system,
// where a virtual amplifier (model 0x74, software number 2000) plugs in about
// a second after start.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "tests/support/SimulatedMidiSystem.h"
#include "tests/support/VirtualAmplifier.h"

class DemoApplication final : public Application
{
public:
    static constexpr int plugInDelayMs = 1000;

    const juce::String getApplicationName() override { return "Voxmark Updater Demo"; }

    void shutdown() override
    {
        Application::shutdown();   // the window and its link go first
        amplifier.reset();
        midi.reset();
    }

protected:
    std::unique_ptr<MainWindow> createMainWindow() override
    {
        midi = std::make_unique<SimulatedMidiSystem>();
        midi->setRecordEvents (false);
        amplifier = std::make_unique<VirtualAmplifier> (*midi, 0x74, 2000);

        juce::Timer::callAfterDelay (plugInDelayMs, [amp = amplifier.get(), this] {
            if (amplifier.get() == amp)
                amp->plug();
        });

        return std::make_unique<MainWindow> (*midi);
    }

private:
    std::unique_ptr<SimulatedMidiSystem> midi;
    std::unique_ptr<VirtualAmplifier> amplifier;
};

START_JUCE_APPLICATION (DemoApplication)
