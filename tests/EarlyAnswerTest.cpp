// SPDX-License-Identifier: GPL-3.0-or-later
//
// The amplifier answers requests in order, so a reply counts only for the
// request it answers. One that goes silent once the preset or the A / B
// toggle reaches it has not confirmed either, however late (up to the answer
// limit) its answers to the requests before them come in. The same amplifier
// answering throughout has confirmed them.

#include "app/CommandLine.h"
#include "app/ContentComp.h"
#include "app/HeadlessUpload.h"
#include "link/KeptOpenPortSystem.h"
#include "link/MidiInterfaceClass.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"
#include "tests/support/ContentCompDriver.h"
#include "tests/support/Received.h"
#include "tests/support/TestWait.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>

using Bytes = std::vector<unsigned char>;

namespace
{
    struct LatencyCase
    {
        int latencyMs;
        bool silentAfter;   // answers nothing once the preset or the toggle arrives
    };

    void PrintTo (const LatencyCase& c, std::ostream* os)
    {
        *os << c.latencyMs << " ms, " << (c.silentAfter ? "silent after" : "answering");
    }

    // Records the text the progress bar hands to the look-and-feel.
    class BarTextRecorder : public juce::LookAndFeel_V4
    {
    public:
        void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int, int, double,
                              const juce::String& text) override
        {
            lastText = text;
        }
        juce::String lastText;
    };

    juce::String barText (ContentComp& panel)
    {
        BarTextRecorder recorder;
        auto& bar = panel.getProgressBar();
        bar.setLookAndFeel (&recorder);
        juce::Image image (juce::Image::ARGB, 260, 20, true);
        {
            juce::Graphics g (image);
            bar.paintEntireComponent (g, false);
        }
        bar.setLookAndFeel (nullptr);
        return recorder.lastText;
    }
}

class EarlyAnswer : public ::testing::TestWithParam<LatencyCase>
{
protected:
    bool answering() const { return ! GetParam().silentAfter; }

    // Sets the amplifier's latency and, for a silent case, makes it answer
    // nothing from the first message with `command` on.
    void prepare (VirtualAmplifier& amp, unsigned char command) const
    {
        amp.setReplyLatencyMs (GetParam().latencyMs);
        if (GetParam().silentAfter)
            amp.setReceiveObserver ([&amp, command] (const Bytes& bytes) {
                if (SysexFrame::isOwnMessage (bytes.data(), bytes.size()) && bytes[SysexFrame::commandPos] == command)
                    amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
            });
    }

    // A command-line run ends with exit 0 and `doneLine` last only when the
    // amplifier answered throughout.
    void expectCommandLine (HeadlessUpload::Task task, unsigned char command, const char* doneLine)
    {
        SimulatedMidiSystem midi;   // Midi Through first
        VirtualAmplifier amp (midi, 0x74, 2000, "RX370 Amp");
        prepare (amp, command);
        amp.plug();

        std::ostringstream out, err;
        std::atomic<int> stop { 0 };
        int exitCode = -1;
        {
            ConsoleReport report (out, err, false);
            HeadlessUpload headless (midi, report, nullptr, stop);
            exitCode = headless.run (task, 60.0);
        }

        EXPECT_EQ (1u, countCommand (amp, command));
        EXPECT_EQ (answering() ? CommandLine::exitDone : CommandLine::exitConnectionLost, exitCode)
            << out.str() << err.str();
        EXPECT_EQ (answering(), juce::String (out.str()).endsWith (doneLine)) << out.str();
    }
};

TEST_P (EarlyAnswer, ProtocolDeliversOnlyWhatTheAmplifierAnsweredAfter)
{
    SimulatedMidiSystem midi;   // Midi Through first
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    prepare (amp, SysexFrame::cmdPresetMessage);
    amp.plug();

    KeptOpenPortSystem kept (midi);
    const PresetClass preset;
    MidiInterfaceClass link (true, true, kept);
    BasicSysexProtocolClass protocol (&link, &preset);
    ASSERT_TRUE (link.findDeviceThread (g_ModelIDs));
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }, 60000));

    protocol.Upload();
    ASSERT_TRUE (waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                       && ! protocol.isThreadRunning(); }, 30000));
    EXPECT_EQ (1.0, protocol.GetUpdateProgress());   // every byte handed over
    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
    EXPECT_EQ (answering(), protocol.WasDelivered());
}

TEST_P (EarlyAnswer, CommandLineUploadIsDoneOnlyWhenTheAmplifierAnsweredAfterThePreset)
{
    expectCommandLine (HeadlessUpload::Task::upload, SysexFrame::cmdPresetMessage, "Done: the amplifier confirmed the Voxmark.\n");
}

TEST_P (EarlyAnswer, CommandLineToggleIsSentOnlyWhenTheAmplifierAnsweredAfterIt)
{
    expectCommandLine (HeadlessUpload::Task::toggle, SysexFrame::cmdAbToggle, "A / B toggle 1 answered by the amplifier.\n");
}

TEST_P (EarlyAnswer, WindowShowsDoneOnlyWhenTheAmplifierAnsweredAfterThePreset)
{
    SimulatedMidiSystem midi;   // Midi Through first
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    prepare (amp, SysexFrame::cmdPresetMessage);
    ContentComp panel (midi);
    ContentCompDriver::stopTicking (panel);
    panel.setSize (500, 204);

    amp.plug();
    ASSERT_TRUE (waitFor ([&] { return panel.getMidiInterface().IsConnected(); }, 60000));
    // Settling and the software check.
    for (int i = 0; i < 100 && panel.getPanelState() != ContentComp::ReadyToUpload; ++i)
        ContentCompDriver::tick (panel);
    ASSERT_EQ (ContentComp::ReadyToUpload, panel.getPanelState());

    ContentCompDriver::click (panel, panel.getUploadButton());
    ContentCompDriver::tick (panel);
    ASSERT_EQ (ContentComp::Uploading, panel.getPanelState());
    auto& protocol = panel.getProtocol();
    ASSERT_TRUE (waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                       && ! protocol.isThreadRunning(); }, 30000));

    // The bar's steps up to the end, and one more tick for A / B.
    for (int i = 0; i < 100 && panel.getPanelState() == ContentComp::Uploading; ++i)
        ContentCompDriver::tick (panel);
    ContentCompDriver::tick (panel);

    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdPresetMessage));
    EXPECT_EQ (answering(), panel.getPanelState() == ContentComp::UploadDone) << panel.getPanelState();
    EXPECT_EQ (answering(), barText (panel) == "Done") << barText (panel);
    EXPECT_EQ (answering(), panel.getAbButton().isEnabled());
}

// The window's A / B: answered, it says so and stays offered; not answered,
// the panel says "Not connected", and the bar keeps "Done" (the upload itself
// was answered) until the amplifier is found again: a new connection, which
// is offered Upload after its own check.
TEST_P (EarlyAnswer, WindowConfirmsTheToggleOnlyWhenTheAmplifierAnsweredAfterIt)
{
    SimulatedMidiSystem midi;   // Midi Through first
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    ContentComp panel (midi);
    ContentCompDriver::stopTicking (panel);
    panel.setSize (500, 204);
    juce::StringArray said;
    panel.setAnnouncer ([&said] (const juce::String& line) { said.add (line); });

    amp.plug();
    ASSERT_TRUE (waitFor ([&] { return panel.getMidiInterface().IsConnected(); }, 60000));
    for (int i = 0; i < 100 && panel.getPanelState() != ContentComp::ReadyToUpload; ++i)
        ContentCompDriver::tick (panel);
    ContentCompDriver::click (panel, panel.getUploadButton());
    ContentCompDriver::tick (panel);
    auto& protocol = panel.getProtocol();
    ASSERT_TRUE (waitFor ([&] { return protocol.WasDelivered() && ! protocol.isThreadRunning(); }, 30000));
    for (int i = 0; i < 100 && panel.getPanelState() == ContentComp::Uploading; ++i)
        ContentCompDriver::tick (panel);
    ASSERT_EQ (ContentComp::UploadDone, panel.getPanelState());
    ASSERT_TRUE (panel.getAbButton().isEnabled());

    prepare (amp, SysexFrame::cmdAbToggle);
    said.clear();
    ContentCompDriver::click (panel, panel.getAbButton());
    ContentCompDriver::tick (panel);
    ASSERT_TRUE (waitFor ([&] { return ! protocol.isThreadRunning(); }, 30000));
    const int serial = panel.getMidiInterface().getConnectionSerial();
    ContentCompDriver::tick (panel);

    EXPECT_EQ (1u, countCommand (amp, SysexFrame::cmdAbToggle));
    EXPECT_EQ (answering(), panel.getPanelState() == ContentComp::UploadDone) << panel.getPanelState();
    EXPECT_EQ (answering(), said.contains ("A / B toggle 1 answered by the amplifier.")) << said.joinIntoString (" | ");
    EXPECT_EQ (! answering(), said.contains ("A / B toggle 1 not answered: it may not have arrived."))
        << said.joinIntoString (" | ");
    EXPECT_EQ (answering(), panel.getAbButton().isEnabled());
    EXPECT_EQ (juce::String (answering() ? "Upload" : "Not connected"), panel.getUploadButton().getButtonText());
    EXPECT_EQ (juce::String ("Done"), barText (panel));
    EXPECT_FALSE (panel.getUploadButton().isEnabled());

    if (answering())
        return;

    // Found again, on a new connection: Upload comes back, A / B does not.
    amp.setBehaviour (VirtualAmplifier::Behaviour::normal);
    auto& link = panel.getMidiInterface();
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getConnectionSerial() != serial; }, 60000));
    for (int i = 0; i < 100 && panel.getPanelState() != ContentComp::ReadyToUpload; ++i)
        ContentCompDriver::tick (panel);
    ASSERT_EQ (ContentComp::ReadyToUpload, panel.getPanelState());
    EXPECT_TRUE (panel.getUploadButton().isEnabled());
    EXPECT_FALSE (panel.getAbButton().isEnabled());
    EXPECT_NE (juce::String ("Done"), barText (panel));
}

// Up to the answer limit; an answering amplifier's latency stays well below
// the wait after the last byte.
INSTANTIATE_TEST_SUITE_P (Latency, EarlyAnswer, ::testing::Values (
    LatencyCase { 2, true },
    LatencyCase { 300, true },
    LatencyCase { 800, true },
    LatencyCase { 1500, true },
    LatencyCase { 1900, true },
    LatencyCase { 2, false },
    LatencyCase { 300, false },
    LatencyCase { 800, false },
    LatencyCase { 1500, false }),
    [] (const auto& info) {
        return std::string (info.param.silentAfter ? "Silent" : "Answering") + std::to_string (info.param.latencyMs) + "ms";
    });
