// Voxmark Updater - the product's MIDI path end to end on a real ALSA sequencer.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs inside the test VM (see run-vm-test.sh): the link on JUCE's MIDI, the
// upload protocol and the embedded preset, against voxmark-virtual-amp running
// as a separate sequencer client (SequencerScenarios.cpp), then beside a
// hardware MIDI port (HardwarePortScenarios.cpp). Prints one "PASS x ..." or
// "FAIL x ..." line per scenario and "INFO ..." lines with what the sequencer
// showed; exits with the number of failed scenarios. With --usb it runs
// instead the scenarios of the amplifier as a USB-MIDI device
// (UsbScenarios.cpp, usb-gadget.sh). The harness (VmHarness.h) holds what
// they share: verdicts, waits and the witnesses.

#include "tests/alsa-vm/VmHarness.h"

#include <cstdlib>
#include <string>

using namespace VmTest;

int main (int argc, char** argv)
{
    // A helper of scenario s: a port made and deleted `count` times, two
    // announcements each.
    if (argc == 3 && std::string (argv[1]) == "--flood")
    {
        snd_seq_t* seq = nullptr;
        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            return 1;
        snd_seq_set_client_name (seq, "Flood");
        for (int i = std::atoi (argv[2]); i > 0; --i)
            snd_seq_delete_simple_port (seq, snd_seq_create_simple_port (seq, "Flood", SND_SEQ_PORT_CAP_READ,
                                                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC));
        snd_seq_close (seq);
        return 0;
    }

    // The embedded preset as sent to a model, in hex, for the guest's checks.
    if (argc == 3 && std::string (argv[1]) == "--preset-hex")
    {
        line ("%s", hexAll (embeddedPresetFor (static_cast<unsigned char> (std::strtoul (argv[2], nullptr, 0)))).c_str());
        return 0;
    }

    std::string ampPath = "/bin/voxmark-virtual-amp";
    std::string workDir = "/tmp";
    bool usb = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string opt = argv[i];
        if (opt == "--usb")
            usb = true;
        else if (opt == "--amp" && i + 1 < argc)
            ampPath = argv[++i];
        else if (opt == "--dir" && i + 1 < argc)
            workDir = argv[++i];
    }

    // The message manager only: no window, so no display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInit;

    // The USB-MIDI amplifier's scenarios, a run of their own (the gadget is
    // made and powered on, its cable pulled, by the guest before).
    if (usb)
    {
        const int usbFailed = usbScenarios (workDir);
        line ("INFO USB scenarios failed in the test program: %d", usbFailed);
        return usbFailed;
    }

    int failed = sequencerScenarios (ampPath, workDir);
    failed += hardwarePortScenarios (ampPath, workDir);
    line ("INFO scenarios failed in the test program: %d", failed);
    return failed;
}
