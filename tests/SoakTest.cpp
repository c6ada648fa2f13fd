// SPDX-License-Identifier: GPL-3.0-or-later
// Fault injection on the simulated MIDI system: the amplifier and other
// devices come and go at random moments, ports fail to open, the input is
// flooded. Seeds are printed; VOXMARK_SOAK_SEED replays one and
// VOXMARK_SOAK_CYCLES sets the number of cycles.
#include "app/ContentComp.h"
#include "tests/support/ContentCompDriver.h"
#include "app/MainWindow.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "tests/support/TestWait.h"
#include "sim/VirtualAmplifier.h"

#include "upload/Compatibility.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

using Bytes = std::vector<unsigned char>;

namespace
{
    unsigned int soakSeed()
    {
        if (const char* s = std::getenv ("VOXMARK_SOAK_SEED"))
            return static_cast<unsigned int> (std::strtoul (s, nullptr, 10));
        return std::random_device()();
    }

    int soakCycles()
    {
        if (const char* s = std::getenv ("VOXMARK_SOAK_CYCLES"))
            return std::atoi (s);
        return 1000;
    }

    void announceSeed (const char* test, unsigned int seed)
    {
        std::printf ("[ SEED     ] %s: VOXMARK_SOAK_SEED=%u\n", test, seed);
        std::fflush (stdout);
    }

    Bytes frame (unsigned char command, const Bytes& payload = {})
    {
        return VirtualAmplifier::makeFrame (0x74, command, payload);
    }

    // Watches one panel tick by tick and fails when it lingers in a state
    // longer than the state table allows.
    class PanelWatch
    {
    public:
        explicit PanelWatch (ContentComp& p) : panel (p) {}

        void tick()
        {
            const int before = panel.getPanelState();
            const bool connected = panel.getMidiInterface().IsConnected();
            const bool finished = panel.getProtocol().GetUpdateState() == BasicSysexProtocolClass::stateFinished;
            const double tickStartMs = SimulatedMidiSystem::nowMs();
            ContentCompDriver::tick (panel);
            const int after = panel.getPanelState();

            // What the outcomes are checked against: when the latest upload
            // began. (The notice's number is the sequence's own: the link may
            // already hold a newer connection by the time the notice is up.)
            if (after == ContentComp::Uploading && before != ContentComp::Uploading)
                uploadStartMs = tickStartMs;

            ASSERT_GE (after, ContentComp::WaitingForDevice);
            ASSERT_LE (after, ContentComp::UploadDone);

            ticksInState = after == before ? ticksInState + 1 : 0;
            if (after != ContentComp::Uploading || ! finished)
                ticksFinished = 0;
            else
                ++ticksFinished;

            switch (before)
            {
                case ContentComp::WaitingForDevice:
                    if (connected)
                    {
                        ASSERT_EQ (ContentComp::Settling, after);
                    }
                    break;
                case ContentComp::Settling:
                    ASSERT_LE (ticksInState, UpdateSequence::settlingTicks);
                    break;
                case ContentComp::CheckingSoftware:
                    // A link lost while settling is a disconnection, never a
                    // notice; A / B rather than Upload only on the connection
                    // that got "Done".
                    ASSERT_TRUE (after == (panel.getSequence().isDone() ? ContentComp::UploadDone : ContentComp::ReadyToUpload)
                                 || after == ContentComp::SoftwareTooOld || after == ContentComp::Disconnected);
                    break;
                case ContentComp::ReadyToUpload:
                    if (! connected)
                    {
                        ASSERT_EQ (ContentComp::Disconnected, after);
                    }
                    break;
                case ContentComp::Disconnected:
                    ASSERT_EQ (ContentComp::WaitingForDevice, after);
                    break;
                default:
                    break;
            }

            if (after == ContentComp::Uploading)
            {
                // Only an upload that really started is waited for.
                ASSERT_NE (BasicSysexProtocolClass::noUploadYet, panel.getProtocol().GetUpdateState());
                ASSERT_LE (ticksFinished, 11);
            }
        }

        bool isFinal() const
        {
            const int s = panel.getPanelState();
            return s == ContentComp::SoftwareTooOld || s == ContentComp::UploadDone;
        }

        double uploadStartMs = -1.0;

    private:
        ContentComp& panel;
        int ticksInState = 0;
        int ticksFinished = 0;
    };

    // The preset message as the amplifier should get it: the stored message
    // with the amplifier's model put in.
    Bytes expectedPreset (const PresetBaseClass& preset, unsigned char model)
    {
        Bytes bytes (preset.getCodePtr(), preset.getCodePtr() + preset.getSize());
        bytes[SysexFrame::modelPos] = model;
        return bytes;
    }

    // "Done": the whole preset reached the amplifier after the upload that
    // ended so began; the latest one counts.
    void expectPresetReceived (const VirtualAmplifier& amp, const ContentComp& panel, double uploadStartMs)
    {
        ASSERT_GE (uploadStartMs, 0.0) << "done without an upload";
        const Bytes* latest = nullptr;
        const auto received = amp.getReceived();
        for (const auto& r : received)
            if (r.timeMs >= uploadStartMs && SysexFrame::isOwnMessage (r.bytes.data(), r.bytes.size())
                && r.bytes[SysexFrame::commandPos] == SysexFrame::cmdPresetMessage)
                latest = &r.bytes;
        ASSERT_NE (nullptr, latest) << "done, but no preset reached the amplifier since the upload began";
        EXPECT_EQ (expectedPreset (panel.getPreset(), amp.getModelId()), *latest);
    }
}

TEST (Soak, AmplifierAndDevicesComeAndGoAtRandomMoments)
{
    const unsigned int seed = soakSeed();
    announceSeed ("Soak.AmplifierAndDevicesComeAndGoAtRandomMoments", seed);
    std::mt19937 random (seed);
    auto chance = [&] (int percent) { return static_cast<int> (random() % 100) < percent; };

    SimulatedMidiSystem midi;
    midi.setRecordEvents (false);
    midi.setOpenFailureProbability (0.1, seed);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    std::vector<int> others;
    const int minSoftware = Compatibility().minSwSvnNo;
    // The numbers the amplifier had since the panel was made: a notice must
    // name one of them.
    std::vector<int> ampNumbers { 2000 };

    auto panel = std::make_unique<ContentComp> (midi);
    ContentCompDriver::stopTicking (*panel);
    ASSERT_LE (panel->getPreset().getSize(), static_cast<juce::uint32> (BasicSysexProtocolClass::singleMessageBuffer))
        << "the check below expects one preset message";
    auto watch = std::make_unique<PanelWatch> (*panel);
    int panels = 1, uploadsDone = 0, tooOld = 0, quietSpells = 0;
    constexpr int quietTicks = 160;   // 4 s at most

    const int cycles = soakCycles();
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle) + ", seed " + std::to_string (seed));

        // Its software changes only while it is unplugged.
        auto plugAmp = [&] {
            if (! amp.isPlugged())
            {
                const int number = chance (70) ? minSoftware + static_cast<int> (random() % 200)
                                               : minSoftware - 1 - static_cast<int> (random() % 200);
                amp.setSoftwareNumber (number);
                ampNumbers.push_back (number);
            }
            amp.setReplyLatencyMs (static_cast<double> (random() % 20));
            amp.plug();
        };

        // Mostly clicks and plugging in; now and then a device change, which
        // the link takes as a disconnection. Changes come faster than the
        // amplifier can be found, so now and then all is quiet for a while:
        // the amplifier plugged in and Upload clicked once it is offered, at
        // the panel's own pace, so that uploads and notices happen.
        switch (random() % 16)
        {
            case 0: case 1: case 2:
                plugAmp();
                break;
            case 3:
                amp.unplug();
                break;
            case 4:
                if (others.size() < 4)
                    others.push_back (chance (50) ? midi.addInputPort ("Other in") : midi.addOutputPort ("Other out", nullptr));
                break;
            case 5:
                if (! others.empty())
                {
                    midi.removePort (others.back());
                    others.pop_back();
                }
                break;
            case 6: case 7: case 8: case 9: case 10: case 11:
                ContentCompDriver::click (*panel, panel->getUploadButton());
                break;
            case 12: case 13:
                ContentCompDriver::click (*panel, panel->getAbButton());
                break;
            case 14:
                if (chance (12))
                {
                    plugAmp();
                    for (int t = 0; t < quietTicks && ! watch->isFinal(); ++t)
                    {
                        ASSERT_NO_FATAL_FAILURE (watch->tick());
                        if (panel->getPanelState() == ContentComp::ReadyToUpload)
                            ContentCompDriver::click (*panel, panel->getUploadButton());
                        std::this_thread::sleep_for (std::chrono::milliseconds (ContentComp::tickIntervalMs));
                    }
                    ++quietSpells;
                }
                break;
            default:
                break;
        }

        // Ticks with real time passing between them, so that probes,
        // replies and uploads happen between and during ticks.
        const int ticks = static_cast<int> (random() % 16);
        for (int t = 0; t < ticks; ++t)
        {
            ASSERT_NO_FATAL_FAILURE (watch->tick());
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 4000));
        }

        // A panel in a final state, and now and then any panel, is replaced:
        // destruction mid-probe and mid-upload.
        if (watch->isFinal() || chance (2))
        {
            if (panel->getPanelState() == ContentComp::UploadDone)
            {
                ASSERT_NO_FATAL_FAILURE (expectPresetReceived (amp, *panel, watch->uploadStartMs));
                ++uploadsDone;
            }
            if (panel->getPanelState() == ContentComp::SoftwareTooOld)
            {
                // The number the notice was given for: one the amplifier had.
                const int number = panel->getSequence().getSoftwareNumber();
                EXPECT_NE (ampNumbers.end(), std::find (ampNumbers.begin(), ampNumbers.end(), number))
                    << "the notice names " << number << ", a number the amplifier never had";
                ++tooOld;
            }
            ampNumbers = { ampNumbers.back() };
            watch.reset();
            panel.reset();
            ASSERT_EQ (0, midi.getNumOpenInputs());
            ASSERT_EQ (0, midi.getNumOpenOutputs());
            panel = std::make_unique<ContentComp> (midi);
            ContentCompDriver::stopTicking (*panel);
            watch = std::make_unique<PanelWatch> (*panel);
            ++panels;
        }
    }

    watch.reset();
    panel.reset();
    EXPECT_EQ (0, midi.getNumOpenInputs());
    EXPECT_EQ (0, midi.getNumOpenOutputs());
    std::printf ("[ SOAK     ] %d cycles, %d panels, %d quiet spells, %d uploads done (each checked), %d software too old (each checked)\n",
                 cycles, panels, quietSpells, uploadsDone, tooOld);
}

TEST (Soak, FloodOfFramesAndGarbageKeepsTheQueueBoundedAndTheLinkResponsive)
{
    const unsigned int seed = soakSeed();
    announceSeed ("Soak.FloodOfFramesAndGarbageKeepsTheQueueBoundedAndTheLinkResponsive", seed);
    std::mt19937 random (seed);

    SimulatedMidiSystem midi (false);
    midi.setRecordEvents (false);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.setRecordReceived (false);
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getDeviceSwSvnNo() == 2000; }));

    const Bytes recognised = frame (0x30, Bytes (40, 0x5A));
    for (int i = 0; i < 50000; ++i)
    {
        amp.send (recognised);
        Bytes garbage (1 + random() % 40);
        for (auto& b : garbage)
            b = static_cast<unsigned char> (random());
        if (i % 2 == 0)
            garbage[0] = 0xF0;
        amp.send (garbage);
    }
    amp.send (frame (0x04, { 0xAE, 0x08, 0, 0 }));   // 2222, in the middle
    amp.flood (recognised, 50000);

    int maxQueued = 0;
    int togglesSent = 0;
    while (midi.getNumPendingDeliveries() > 0)
    {
        maxQueued = std::max (maxQueued, link.getNumQueuedFrames());
        togglesSent += link.TxToConnectedDevice (SysexFrame::cmdAbToggle, nullptr, 0) ? 1 : 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (midi.waitUntilIdle (60000));

    EXPECT_LE (maxQueued, MidiInterfaceClass::maxQueuedFrames);
    EXPECT_EQ (MidiInterfaceClass::maxQueuedFrames, link.getNumQueuedFrames());
    EXPECT_EQ (2222, link.getDeviceSwSvnNo());
    EXPECT_TRUE (link.IsConnected());
    EXPECT_GT (togglesSent, 0);
}

TEST (Soak, OversizedAndPartialMessagesAreIgnoredSafely)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    amp.plug();
    MidiInterfaceClass link (true, true, midi);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getDeviceSwSvnNo() == 2000; }));

    Bytes huge = frame (0x30);
    huge.pop_back();
    huge.resize (64 * 1024 - 1, 0x33);
    huge.push_back (0xF7);

    Bytes hugeReply = frame (0x04, { 0xAF, 0x08, 0, 0 });   // 2223, then 64 KiB more
    hugeReply.pop_back();
    hugeReply.resize (64 * 1024 - 1, 0x44);
    hugeReply.push_back (0xF7);

    const Bytes partials[] = {
        { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1] },                  // cut short
        { 0xF0, SysexFrame::manufacturerId[0], SysexFrame::manufacturerId[1], SysexFrame::manufacturerId[2],
          0x00, 0x74, 0x04, 0x40 },                                                               // reply cut short
        { 0xF0, 0xF0, 0xF0, 0xF7 },
        { 0xF7 },
        { 0x90, 0x40, 0x7F },
        { 0xF8 },
    };

    for (int round = 0; round < 70; ++round)
    {
        amp.send (huge);
        for (const auto& p : partials)
            amp.send (p);
    }
    amp.send (hugeReply);
    ASSERT_TRUE (midi.waitUntilIdle (60000));

    EXPECT_EQ (2223, link.getDeviceSwSvnNo());
    EXPECT_EQ (MidiInterfaceClass::maxQueuedFrames, link.getNumQueuedFrames());

    unsigned char command = 0;
    std::vector<unsigned char> data (2048);
    unsigned int length = 0;
    ASSERT_TRUE (link.Rx (command, data.data(), static_cast<unsigned int> (data.size()), length));
    EXPECT_EQ (0x30, command);
    EXPECT_EQ (896u, length);   // at most 1024 packed bytes are taken
}

TEST (Soak, QuitDuringAProbeOfThirtyInputsAndDuringAnUpload)
{
    for (const bool duringUpload : { false, true })
    {
        SimulatedMidiSystem midi;
        midi.setRecordEvents (false);
        if (! duringUpload)
            for (int i = 0; i < 30; ++i)
                midi.addInputPort ("Input " + juce::String (i));
        VirtualAmplifier amp (midi, 0x74, 2000, "Amp");

        auto window = std::make_unique<MainWindow> (midi);
        auto& panel = window->getContentComp();
        ContentCompDriver::stopTicking (panel);

        if (duringUpload)
        {
            amp.plug();
            ASSERT_TRUE (waitFor ([&] { return panel.getMidiInterface().IsConnected() && panel.getMidiInterface().getDeviceSwSvnNo() == 2000; }, 30000));
            for (int i = 0; i < 12; ++i)
                ContentCompDriver::tick (panel);
            ContentCompDriver::click (panel, panel.getUploadButton());
            ContentCompDriver::tick (panel);
            ASSERT_EQ (ContentComp::Uploading, panel.getPanelState());
        }
        else
        {
            ASSERT_TRUE (waitFor ([&] { return midi.getNumOpenInputs() > 0; }));
        }

        window->closeButtonPressed();   // stops the upload; no application to ask here
        EXPECT_FALSE (panel.getProtocol().isThreadRunning());
        window.reset();

        EXPECT_EQ (0, midi.getNumOpenInputs());
        EXPECT_EQ (0, midi.getNumOpenOutputs());
        if (duringUpload)
        {
            int presets = 0;
            for (const auto& r : amp.getReceived())
                presets += r.bytes.size() == 502 ? 1 : 0;
            EXPECT_EQ (1, presets);
        }
    }
}
