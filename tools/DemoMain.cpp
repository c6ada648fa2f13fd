// Voxmark Updater demo - the application's window on a simulated MIDI system,
// where a virtual amplifier (model 0x74, software number 2000) plugs in about
// a second after start.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"

namespace
{
    // A simulated MIDI system with an amplifier that plugs itself in.
    class DemoMidiSystem final : public SimulatedMidiSystem,
                                 private juce::Timer
    {
    public:
        static constexpr int plugInDelayMs = 1000;

        DemoMidiSystem()
        {
            setRecordEvents (false);
            amplifier.setRecordReceived (false);
            startTimer (plugInDelayMs);
        }

    private:
        void timerCallback() override
        {
            stopTimer();
            amplifier.plug();
        }

        // Unplugged by its destructor, before the system it is plugged into ends.
        VirtualAmplifier amplifier { *this, 0x74, 2000 };
    };
}

class DemoApplication final : public Application
{
public:
    const juce::String getApplicationName() override { return "Voxmark Updater Demo"; }

protected:
    std::unique_ptr<MidiPortSystem> createPortSystem() override
    {
        return std::make_unique<DemoMidiSystem>();
    }
};

START_JUCE_APPLICATION (DemoApplication)
