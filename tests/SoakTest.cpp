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

#include <gtest/gtest.h>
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
            ContentCompDriver::tick (panel);
            const int after = panel.getPanelState();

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
                    ASSERT_LE (ticksInState, ContentComp::settlingTicks);
                    break;
                case ContentComp::CheckingSoftware:
                    ASSERT_TRUE (after == ContentComp::ReadyToUpload || after == ContentComp::SoftwareTooOld);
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

    private:
        ContentComp& panel;
        int ticksInState = 0;
        int ticksFinished = 0;
    };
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

    auto panel = std::make_unique<ContentComp> (midi);
    ContentCompDriver::stopTicking (*panel);
    auto watch = std::make_unique<PanelWatch> (*panel);
    int panels = 1, uploadsDone = 0, tooOld = 0;

    const int cycles = soakCycles();
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle) + ", seed " + std::to_string (seed));

        // Mostly clicks and plugging in, so that uploads happen; now and
        // then a device change, which the link takes as a disconnection.
        switch (random() % 16)
        {
            case 0: case 1: case 2:
                amp.setSoftwareNumber (chance (85) ? 2000 : 1949);
                amp.setReplyLatencyMs (static_cast<double> (random() % 20));
                amp.plug();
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
            uploadsDone += panel->getPanelState() == ContentComp::UploadDone ? 1 : 0;
            tooOld += panel->getPanelState() == ContentComp::SoftwareTooOld ? 1 : 0;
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
    std::printf ("[ SOAK     ] %d cycles, %d panels, %d uploads done, %d software too old\n",
                 cycles, panels, uploadsDone, tooOld);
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
