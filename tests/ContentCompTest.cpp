// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ContentComp.h"
#include "tests/support/ContentCompDriver.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "tests/support/TestWait.h"
#include "sim/VirtualAmplifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

using Bytes = std::vector<unsigned char>;

namespace
{
    // Records what the progress bar hands to the look-and-feel.
    class BarTextRecorder : public juce::LookAndFeel_V4
    {
    public:
        void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int, int, double progress,
                              const juce::String& text) override
        {
            lastValue = progress;
            lastText = text;
        }
        double lastValue = -1.0;
        juce::String lastText;
    };

    // Our frames with `command` that `amp` received (the link's loop checks,
    // sent while it searches, are not ours and may carry any byte there).
    std::vector<Bytes> ownMessages (const VirtualAmplifier& amp, unsigned char command)
    {
        std::vector<Bytes> result;
        for (const auto& r : amp.getReceived())
            if (SysexFrame::isOwnMessage (r.bytes.data(), r.bytes.size()) && r.bytes[SysexFrame::commandPos] == command)
                result.push_back (r.bytes);
        return result;
    }

    // The panel on a simulated MIDI system, its timer stopped so that each
    // test drives the ticks itself.
    struct Panel
    {
        explicit Panel (int softwareNumber = 2000)
            : amp (midi, 0x74, softwareNumber, "Amp")
        {
            ContentCompDriver::stopTicking (panel);
            panel.setSize (500, 204);
        }

        ~Panel() { panel.getProgressBar().setLookAndFeel (nullptr); }

        void tick (int times = 1)
        {
            for (int i = 0; i < times; ++i)
                ContentCompDriver::tick (panel);
        }

        // Plugs the amplifier in and waits until the link has its number.
        void connect()
        {
            amp.plug();
            // The number is in place before the connection shows.
            ASSERT_TRUE (waitFor ([this] { return panel.getMidiInterface().IsConnected(); }));
        }

        void disconnect()
        {
            amp.unplug();
            ASSERT_TRUE (waitFor ([this] { return ! panel.getMidiInterface().IsConnected(); }));
        }

        // Connects and ticks through settling and the software check.
        void reachReady()
        {
            connect();
            tick (12);
            ASSERT_EQ (ContentComp::ReadyToUpload, panel.getPanelState());
        }

        juce::String barText()
        {
            auto& bar = panel.getProgressBar();
            bar.setLookAndFeel (&recorder);
            juce::Image image (juce::Image::ARGB, 260, 20, true);
            juce::Graphics g (image);
            bar.paintEntireComponent (g, false);
            return recorder.lastText;
        }

        void click (juce::Button& b) { ContentCompDriver::click (panel, b); }

        std::vector<Bytes> received (unsigned char command) { return ownMessages (amp, command); }

        BarTextRecorder recorder;
        SimulatedMidiSystem midi;
        VirtualAmplifier amp;
        ContentComp panel { midi };
    };

    Bytes frameOf (unsigned char command, const Bytes& payload = {})
    {
        return VirtualAmplifier::makeFrame (0x74, command, payload);
    }
}

TEST (ContentComp, StartsWaitingWithUploadAndABDisabledAndTheBarAtZero)
{
    Panel p;
    auto& upload = p.panel.getUploadButton();
    EXPECT_EQ (ContentComp::WaitingForDevice, p.panel.getPanelState());
    EXPECT_EQ (juce::String ("Not connected"), upload.getButtonText());
    EXPECT_EQ (juce::String ("Connect a device"), upload.getTooltip());
    EXPECT_FALSE (upload.isEnabled());
    EXPECT_EQ (juce::String ("A / B"), p.panel.getAbButton().getButtonText());
    EXPECT_EQ (juce::String ("Toggle between new and old Voxmarks"), p.panel.getAbButton().getTooltip());
    EXPECT_FALSE (p.panel.getAbButton().isEnabled());
    EXPECT_EQ (juce::String ("Help"), p.panel.getHelpButton().getButtonText());
    EXPECT_EQ (juce::String ("Procedure explanation"), p.panel.getHelpButton().getTooltip());
    EXPECT_TRUE (p.panel.getHelpButton().isEnabled());
    EXPECT_EQ (juce::String ("0%"), p.barText());

    p.tick (20);   // no amplifier: nothing changes
    EXPECT_EQ (ContentComp::WaitingForDevice, p.panel.getPanelState());
    EXPECT_FALSE (upload.isEnabled());
}

TEST (ContentComp, ReadsTheSoftwareNumberOnTheEleventhTickAfterTheConnection)
{
    Panel p;
    p.connect();

    p.tick();   // sees the connection
    EXPECT_EQ (ContentComp::Settling, p.panel.getPanelState());
    for (int i = 2; i <= 10; ++i)
    {
        p.tick();
        EXPECT_EQ (ContentComp::Settling, p.panel.getPanelState()) << "tick " << i;
    }
    p.tick();   // tick 11: settled
    EXPECT_EQ (ContentComp::CheckingSoftware, p.panel.getPanelState());

    // A number arriving now is the one read, on tick 12.
    const auto old = VirtualAmplifier::makeFrame (0x74, 0x04, { 0x9D, 0x07, 0, 0 });   // 1949
    p.panel.getMidiInterface().handleIncomingBytes (old.data(), old.size());
    EXPECT_FALSE (p.panel.getUploadButton().isEnabled());
    p.tick();
    EXPECT_EQ (ContentComp::SoftwareTooOld, p.panel.getPanelState());
}

struct SoftwareCase { int number; bool accepted; };

class SoftwareCheck : public ::testing::TestWithParam<SoftwareCase> {};

TEST_P (SoftwareCheck, MinimumIs1950AndNoNumberIsTooOld)
{
    Panel p;
    // -1 is what an amplifier that sent no number reads as.
    p.amp.setSoftwareNumber (GetParam().number);
    p.connect();

    p.tick (12);
    auto& upload = p.panel.getUploadButton();
    if (GetParam().accepted)
    {
        EXPECT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());
        EXPECT_TRUE (upload.isEnabled());
        EXPECT_EQ (juce::String ("Upload"), upload.getButtonText());
        EXPECT_EQ (juce::String ("Click here to upload the Voxmark"), upload.getTooltip());
        EXPECT_FALSE (p.panel.getUpdateSwWindow().isVisible());
    }
    else
    {
        EXPECT_EQ (ContentComp::SoftwareTooOld, p.panel.getPanelState());
        EXPECT_TRUE (p.panel.getUpdateSwWindow().isVisible());
        EXPECT_EQ (380, p.panel.getUpdateSwWindow().getWidth());
        EXPECT_EQ (190, p.panel.getUpdateSwWindow().getHeight());

        // For good: a click, a reconnection and many ticks change nothing.
        p.click (upload);
        p.amp.unplug();
        p.tick (30);
        EXPECT_EQ (ContentComp::SoftwareTooOld, p.panel.getPanelState());
        EXPECT_FALSE (upload.isEnabled());
        EXPECT_EQ (juce::String ("Not connected"), upload.getButtonText());
        EXPECT_TRUE (p.received (SysexFrame::cmdPresetMessage).empty());
    }
}

INSTANTIATE_TEST_SUITE_P (Numbers, SoftwareCheck, ::testing::Values (
    SoftwareCase { 1950, true }, SoftwareCase { 2000, true }, SoftwareCase { 1949, false },
    SoftwareCase { -1, false }, SoftwareCase { -5, false }));

TEST (ContentComp, UploadRunsOnceAndFinishesOnTheEleventhStepWithDone)
{
    Panel p;
    p.reachReady();

    p.click (p.panel.getUploadButton());
    p.click (p.panel.getUploadButton());   // two quick clicks, one request
    EXPECT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());   // acted on at the next tick
    p.tick();
    EXPECT_EQ (ContentComp::Uploading, p.panel.getPanelState());
    EXPECT_FALSE (p.panel.getUploadButton().isEnabled());
    EXPECT_EQ (juce::String ("Upload"), p.panel.getUploadButton().getButtonText());

    auto& protocol = p.panel.getProtocol();
    ASSERT_TRUE (waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished && ! protocol.isThreadRunning(); }));

    for (int step = 1; step <= 10; ++step)
    {
        p.tick();
        EXPECT_EQ (ContentComp::Uploading, p.panel.getPanelState()) << "step " << step;
        EXPECT_LE (p.panel.getShownProgress(), 1.0);
    }
    EXPECT_LT (p.panel.getShownProgress(), 1.0);   // ten steps of 0.1 stay below 1.0
    p.tick();
    EXPECT_EQ (ContentComp::UploadDone, p.panel.getPanelState());
    EXPECT_EQ (0.0, p.panel.getShownProgress());
    EXPECT_EQ (juce::String ("Done"), p.barText());

    p.tick();
    EXPECT_TRUE (p.panel.getAbButton().isEnabled());
    EXPECT_FALSE (p.panel.getUploadButton().isEnabled());

    const auto presets = p.received (SysexFrame::cmdPresetMessage);
    ASSERT_EQ (1u, presets.size());
    EXPECT_EQ (502u, presets[0].size());
    EXPECT_EQ (0x74, presets[0][5]);

    // A / B sends the toggle for every click, one after the other, each
    // answered by the amplifier; Upload stays off for good.
    for (int i = 0; i < 3; ++i)
        p.click (p.panel.getAbButton());
    ASSERT_TRUE (waitFor ([&] {
        p.tick();
        return ! p.panel.getSequence().isTogglePending();
    }));
    EXPECT_EQ (ContentComp::UploadDone, p.panel.getPanelState());
    EXPECT_TRUE (p.panel.getAbButton().isEnabled());
    const auto toggles = p.received (SysexFrame::cmdAbToggle);
    ASSERT_EQ (3u, toggles.size());
    EXPECT_EQ (frameOf (0x16), toggles[2]);
    p.click (p.panel.getUploadButton());
    p.tick (5);
    EXPECT_EQ (ContentComp::UploadDone, p.panel.getPanelState());
    EXPECT_EQ (1u, p.received (SysexFrame::cmdPresetMessage).size());
}

TEST (ContentComp, LosingTheAmplifierWhileReadyShowsNotConnectedWithinTwoTicksAndItsReturnEnablesUploadAgain)
{
    Panel p;
    p.reachReady();
    p.disconnect();

    p.tick();
    EXPECT_EQ (ContentComp::Disconnected, p.panel.getPanelState());
    p.tick();
    EXPECT_EQ (ContentComp::WaitingForDevice, p.panel.getPanelState());
    EXPECT_EQ (juce::String ("Not connected"), p.panel.getUploadButton().getButtonText());
    EXPECT_EQ (juce::String ("Connect a device"), p.panel.getUploadButton().getTooltip());
    EXPECT_FALSE (p.panel.getUploadButton().isEnabled());
    EXPECT_FALSE (p.panel.getAbButton().isEnabled());

    p.amp.setSoftwareNumber (2001);
    p.connect();
    p.tick (11);
    EXPECT_FALSE (p.panel.getUploadButton().isEnabled());   // settling again
    p.tick();
    EXPECT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());
    EXPECT_TRUE (p.panel.getUploadButton().isEnabled());
}

TEST (ContentComp, AnUploadRequestThatMeetsALostConnectionIsDropped)
{
    Panel p;
    p.reachReady();
    p.click (p.panel.getUploadButton());
    p.disconnect();
    p.tick (2);
    EXPECT_EQ (ContentComp::WaitingForDevice, p.panel.getPanelState());

    p.connect();
    p.tick (12);
    EXPECT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());
    p.tick (3);
    EXPECT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());
    EXPECT_TRUE (p.received (SysexFrame::cmdPresetMessage).empty());
}

// A MIDI program starting while the panel settles changes the port lists,
// not the amplifier's ports: the connection stays and the check goes on.
TEST (ContentComp, APortChangeWhileSettlingChangesNothing)
{
    Panel p;
    p.connect();
    p.tick();
    ASSERT_EQ (ContentComp::Settling, p.panel.getPanelState());
    const int serial = p.panel.getMidiInterface().getConnectionSerial();

    const int monitor = p.midi.addOutputPort ("Monitor", nullptr);
    p.tick (6);
    p.midi.removePort (monitor);
    p.tick (6);
    EXPECT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());
    EXPECT_EQ (serial, p.panel.getMidiInterface().getConnectionSerial());
    EXPECT_FALSE (p.panel.getUpdateSwWindow().isVisible());
}

// The amplifier lost while the panel settles: the link lets the connection
// go. That is a disconnection, not an amplifier whose software is too old.
TEST (ContentComp, AnAmplifierLostWhileSettlingIsADisconnectionNotAnUpdateNotice)
{
    Panel p;
    p.connect();
    p.tick();
    ASSERT_EQ (ContentComp::Settling, p.panel.getPanelState());

    p.amp.unplug();
    ASSERT_TRUE (waitFor ([&] { return ! p.panel.getMidiInterface().IsConnected(); }));
    p.tick (11);
    EXPECT_EQ (ContentComp::Disconnected, p.panel.getPanelState());
    EXPECT_FALSE (p.panel.getUpdateSwWindow().isVisible());

    p.amp.plug();
    p.tick();
    ASSERT_TRUE (waitFor ([&] { return p.panel.getMidiInterface().IsConnected(); }));
    p.tick (12);
    EXPECT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());
    EXPECT_FALSE (p.panel.getUpdateSwWindow().isVisible());
}

TEST (ContentComp, HelpTogglesTheHelpWindowCentredAt700By250)
{
    Panel p;
    auto& help = p.panel.getHelpWindow();
    EXPECT_FALSE (help.isVisible());

    p.click (p.panel.getHelpButton());
    EXPECT_TRUE (help.isVisible());
    EXPECT_EQ (700, help.getWidth());
    EXPECT_EQ (250, help.getHeight());

    p.click (p.panel.getHelpButton());
    EXPECT_FALSE (help.isVisible());

    p.click (p.panel.getHelpButton());
    help.closeButtonPressed();   // its own close button hides it
    EXPECT_FALSE (help.isVisible());
    p.click (p.panel.getHelpButton());
    EXPECT_TRUE (help.isVisible());
}

struct LayoutCase { int height; int artistWidth; int artistHeight; };

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (Layout, FollowsThePanelHeight)
{
    SimulatedMidiSystem midi (false);
    ContentComp panel (midi);
    ContentCompDriver::stopTicking (panel);
    const int h = GetParam().height;
    panel.setSize (500, h);

    EXPECT_EQ (juce::Rectangle<int> (230, h - 30, 40, 20), panel.getHelpButton().getBounds());
    EXPECT_EQ (juce::Rectangle<int> (10, h - 50, 130, 40), panel.getUploadButton().getBounds());
    EXPECT_EQ (juce::Rectangle<int> (150, h - 50, 70, 40), panel.getAbButton().getBounds());
    EXPECT_EQ (juce::Rectangle<int> (10, h - 90, 260, 20), panel.getProgressBar().getBounds());
    EXPECT_EQ (GetParam().artistWidth, panel.getArtistPicture().getWidth());
    EXPECT_EQ (GetParam().artistHeight, panel.getArtistPicture().getHeight());
    EXPECT_EQ (260, panel.getLogoPicture().getWidth());
    EXPECT_EQ (100, panel.getLogoPicture().getHeight());

    // Another layout at the same size keeps the pictures' sizes: the logo
    // always 260 x 100, the artist picture as it was.
    panel.resized();
    if (GetParam().artistHeight == h)
    {
        EXPECT_EQ (GetParam().artistWidth, panel.getArtistPicture().getWidth());
        EXPECT_EQ (h, panel.getArtistPicture().getHeight());
    }
    EXPECT_EQ (260, panel.getLogoPicture().getWidth());
    EXPECT_EQ (100, panel.getLogoPicture().getHeight());
}

INSTANTIATE_TEST_SUITE_P (Heights, Layout, ::testing::Values (
    LayoutCase { 210, 336, 209 }, LayoutCase { 200, 320, 200 }));

TEST (ContentComp, PanelSqueezedToNothingKeepsItsPictures)
{
    SimulatedMidiSystem midi (false);
    ContentComp panel (midi);
    ContentCompDriver::stopTicking (panel);
    panel.setSize (500, 0);
    panel.setSize (500, 200);
    EXPECT_EQ (320, panel.getArtistPicture().getWidth());
    EXPECT_EQ (200, panel.getArtistPicture().getHeight());
}

TEST (ContentComp, PaintsBackgroundThenDiscThenArtist)
{
    SimulatedMidiSystem midi (false);
    ContentComp panel (midi);
    ContentCompDriver::stopTicking (panel);
    panel.setSize (500, 210);

    juce::Image image (juce::Image::ARGB, 500, 210, true);
    {
        juce::Graphics g (image);
        panel.paint (g);
    }

    EXPECT_EQ (panel.getBackgroundPicture().getPixelAt (5, 120), image.getPixelAt (5, 120));

    // Inside the disc: where the artist picture is transparent the disc's
    // blue shows; where it is opaque the artist covers the disc.
    const auto& artist = panel.getArtistPicture();
    int discPixels = 0, artistPixels = 0;
    for (int y = 60; y < 150; y += 3)
        for (int x = 350; x < 425; x += 3)
        {
            const auto a = artist.getPixelAt (x - 230, y);
            const auto shown = image.getPixelAt (x, y);
            if (a.getAlpha() == 0)
            {
                EXPECT_GT (shown.getBlue(), shown.getRed() + 40) << x << "," << y;
                ++discPixels;
            }
            else if (a.getAlpha() == 255)
            {
                EXPECT_EQ (a, shown) << x << "," << y;
                ++artistPixels;
            }
        }
    EXPECT_GT (discPixels, 10);
    EXPECT_GT (artistPixels, 10);
}

TEST (ContentComp, DestroyedDuringAnUploadLetsItFinish)
{
    SimulatedMidiSystem midi (false);
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    {
        ContentComp panel (midi);
        ContentCompDriver::stopTicking (panel);
        amp.plug();
        ASSERT_TRUE (waitFor ([&] { return panel.getMidiInterface().IsConnected() && panel.getMidiInterface().getDeviceSwSvnNo() == 2000; }));
        for (int i = 0; i < 12; ++i)
            ContentCompDriver::tick (panel);
        ContentCompDriver::click (panel, panel.getUploadButton());
        ContentCompDriver::tick (panel);
        ASSERT_EQ (ContentComp::Uploading, panel.getPanelState());
    }
    int presets = 0;
    for (const auto& r : amp.getReceived())
        presets += r.bytes.size() == 502 ? 1 : 0;
    EXPECT_EQ (1, presets);
    EXPECT_EQ (0, midi.getNumOpenInputs());
}

// The amplifier goes (its cable pulled) just as the preset reaches it: the
// upload is not done, the panel says so, and Upload is offered again once the
// amplifier is found again.
TEST (ContentComp, AnUploadCutShortByALostConnectionIsNotDoneAndCanBeRepeated)
{
    Panel p;
    p.reachReady();
    auto& link = p.panel.getMidiInterface();

    std::atomic<bool> cut { false };
    std::thread unplugs;
    p.amp.setReceiveObserver ([&] (const Bytes& bytes) {
        if (SysexFrame::isOwnMessage (bytes.data(), bytes.size()) && bytes[SysexFrame::commandPos] == SysexFrame::cmdPresetMessage
            && ! cut.exchange (true))
        {
            p.amp.setBehaviour (VirtualAmplifier::Behaviour::silent);
            unplugs = std::thread ([&] { p.amp.unplug(); });
        }
    });

    p.click (p.panel.getUploadButton());
    p.tick();
    ASSERT_EQ (ContentComp::Uploading, p.panel.getPanelState());
    auto& protocol = p.panel.getProtocol();
    ASSERT_TRUE (waitFor ([&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished && ! protocol.isThreadRunning(); }));
    ASSERT_TRUE (waitFor ([&] { return cut.load(); }));
    unplugs.join();
    p.amp.setReceiveObserver (nullptr);
    EXPECT_FALSE (protocol.WasDelivered());
    ASSERT_TRUE (waitFor ([&] { return ! link.IsConnected(); }));

    p.tick (2);
    EXPECT_NE (ContentComp::UploadDone, p.panel.getPanelState());
    EXPECT_EQ (juce::String ("Not connected"), p.panel.getUploadButton().getButtonText());
    EXPECT_FALSE (p.panel.getUploadButton().isEnabled());
    EXPECT_FALSE (p.panel.getAbButton().isEnabled());
    EXPECT_NE (juce::String ("Done"), p.barText());

    // Found again: the run's upload is still there to be made, and this time it is done.
    p.amp.setBehaviour (VirtualAmplifier::Behaviour::normal);
    p.amp.plug();
    ASSERT_TRUE (waitFor ([&] { return link.IsConnected(); }));
    p.tick (12);
    ASSERT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState());
    EXPECT_EQ (juce::String ("Upload"), p.panel.getUploadButton().getButtonText());
    p.click (p.panel.getUploadButton());
    p.tick();
    ASSERT_TRUE (waitFor ([&] { return protocol.WasDelivered() && ! protocol.isThreadRunning(); }));
    p.tick (11);
    EXPECT_EQ (ContentComp::UploadDone, p.panel.getPanelState());
    EXPECT_EQ (juce::String ("Done"), p.barText());
    EXPECT_EQ (2u, p.received (SysexFrame::cmdPresetMessage).size());
}

// The first amplifier goes and a second one is found, seen to go by a tick
// or not (the change messages merged): the second gets its own software
// check, and Upload when it passes; "Done" and A / B stay with the first, and
// a click meant for the first sends nothing to the second.
TEST (ContentComp, ASecondAmplifierGetsItsOwnCheckAndUpload)
{
    const struct
    {
        const char* name;
        bool firstDone;      // "Done" on the first before it goes
        bool goneSeen;       // a tick between the first going and the second coming
        int secondSoftware;
    } cases[] = {
        { "after Done, seen to go", true, true, 2000 },
        { "after Done, unseen", true, false, 2000 },
        { "ready, unseen, then too old", false, false, 1949 },
    };

    for (const auto& c : cases)
    {
        Panel p;
        p.reachReady();
        auto& link = p.panel.getMidiInterface();
        auto& protocol = p.panel.getProtocol();
        const auto finished = [&] { return protocol.GetUpdateState() == BasicSysexProtocolClass::stateFinished
                                           && ! protocol.isThreadRunning(); };
        if (c.firstDone)
        {
            p.click (p.panel.getUploadButton());
            p.tick();
            ASSERT_TRUE (waitFor (finished)) << c.name;
            p.tick (11);
            ASSERT_EQ (ContentComp::UploadDone, p.panel.getPanelState()) << c.name;
        }

        const int firstSerial = link.getConnectionSerial();
        p.amp.unplug();
        if (c.goneSeen)
        {
            ASSERT_TRUE (waitFor ([&] { return ! link.IsConnected(); })) << c.name;
            p.tick (2);
            ASSERT_EQ (ContentComp::WaitingForDevice, p.panel.getPanelState()) << c.name;
        }
        VirtualAmplifier second (p.midi, 0x74, c.secondSoftware, "Amp Two");
        second.plug();
        ASSERT_TRUE (waitFor ([&] { return link.IsConnected() && link.getConnectionSerial() != firstSerial; })) << c.name;

        // Clicked for the first, taken by the next tick.
        if (p.panel.getUploadButton().isEnabled())
            p.click (p.panel.getUploadButton());
        // Lost, found, settled and checked: at most three ticks, then eleven.
        p.tick (14);

        EXPECT_EQ (0u, ownMessages (second, SysexFrame::cmdPresetMessage).size()) << c.name;
        if (c.secondSoftware < 1950)
        {
            EXPECT_EQ (ContentComp::SoftwareTooOld, p.panel.getPanelState()) << c.name;
            EXPECT_FALSE (p.panel.getUploadButton().isEnabled()) << c.name;
            continue;
        }
        ASSERT_EQ (ContentComp::ReadyToUpload, p.panel.getPanelState()) << c.name;
        EXPECT_TRUE (p.panel.getUploadButton().isEnabled()) << c.name;
        EXPECT_FALSE (p.panel.getAbButton().isEnabled()) << c.name;
        EXPECT_NE (juce::String ("Done"), p.barText()) << c.name;

        p.click (p.panel.getUploadButton());
        p.tick();
        ASSERT_TRUE (waitFor (finished)) << c.name;
        p.tick (11);
        EXPECT_EQ (ContentComp::UploadDone, p.panel.getPanelState()) << c.name;
        EXPECT_EQ (juce::String ("Done"), p.barText()) << c.name;
        EXPECT_EQ (1u, ownMessages (second, SysexFrame::cmdPresetMessage).size()) << c.name;
    }
}

namespace
{
    // The panel in a window of its own, so that it can hold the keyboard
    // focus and has accessibility handlers.
    struct PanelOnScreen : Panel
    {
        PanelOnScreen()
        {
            panel.setAnnouncer ([this] (const juce::String& line) { said.add (line); });
            panel.addToDesktop (0);
            panel.setVisible (true);
        }


        ~PanelOnScreen() { panel.removeFromDesktop(); }

        // Through the window's peer, as a key from the user arrives.
        void press (const juce::KeyPress& key)
        {
            auto* peer = panel.getPeer();
            ASSERT_NE (nullptr, peer);
            // No message loop runs meanwhile: without a window manager the
            // server's late focus answers would move the focus about.
            peer->handleKeyPress (key);
        }

        juce::Component* focused() const { return juce::Component::getCurrentlyFocusedComponent(); }

        juce::StringArray said;
    };

    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress space (juce::KeyPress::spaceKey);
    const juce::KeyPress enter (juce::KeyPress::returnKey);
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
}

TEST (ContentComp, TabGoesRoundTheEnabledButtonsAndSpaceOrReturnPressesTheFocusedOne)
{
    PanelOnScreen p;
    auto& upload = p.panel.getUploadButton();
    auto& ab = p.panel.getAbButton();
    auto& help = p.panel.getHelpButton();

    // As a click on the window leaves it: the panel has the focus.
    p.panel.grabKeyboardFocus();
    ASSERT_TRUE (p.panel.hasKeyboardFocus (false));

    // Only Help is enabled while no amplifier is there.
    p.press (tab);
    EXPECT_EQ (&help, p.focused());
    p.press (tab);
    EXPECT_EQ (&help, p.focused());

    p.reachReady();
    p.press (tab);
    EXPECT_EQ (&upload, p.focused());
    p.press (tab);
    EXPECT_EQ (&help, p.focused());
    p.press (shiftTab);
    EXPECT_EQ (&upload, p.focused());
    p.press (shiftTab);
    EXPECT_EQ (&help, p.focused());

    // Return on Help shows the help window; Escape closes it.
    p.press (enter);
    EXPECT_TRUE (p.panel.getHelpWindow().isVisible());
    p.press (escape);
    EXPECT_FALSE (p.panel.getHelpWindow().isVisible());
    help.grabKeyboardFocus();   // the main window active again

    p.press (tab);
    ASSERT_EQ (&upload, p.focused());
    p.press (space);
    p.tick();
    EXPECT_EQ (ContentComp::Uploading, p.panel.getPanelState());
    // Upload is disabled now, so the focus is elsewhere and Tab skips it.
    EXPECT_NE (&upload, p.focused());

    auto& protocol = p.panel.getProtocol();
    ASSERT_TRUE (waitFor ([&] { return protocol.WasDelivered() && ! protocol.isThreadRunning(); }));
    p.tick (12);
    ASSERT_EQ (ContentComp::UploadDone, p.panel.getPanelState());
    p.press (tab);
    EXPECT_EQ (&ab, p.focused());
    p.press (space);
    ASSERT_TRUE (waitFor ([&] {
        p.tick();
        return ! p.panel.getSequence().isTogglePending();
    }));
    EXPECT_EQ (1u, p.received (SysexFrame::cmdAbToggle).size());
    p.press (tab);
    EXPECT_EQ (&help, p.focused());
    p.press (tab);
    EXPECT_EQ (&ab, p.focused());
}

TEST (ContentComp, EscapeClosesTheUpdateNotice)
{
    PanelOnScreen p;
    p.amp.setSoftwareNumber (1949);
    p.connect();
    p.tick (12);
    ASSERT_TRUE (p.panel.getUpdateSwWindow().isVisible());
    p.panel.grabKeyboardFocus();
    p.press (escape);
    EXPECT_FALSE (p.panel.getUpdateSwWindow().isVisible());
    EXPECT_EQ (ContentComp::SoftwareTooOld, p.panel.getPanelState());
}

TEST (ContentComp, ScreenReadersGetTitlesValuesAPressActionAndTheNews)
{
    PanelOnScreen p;
    auto* upload = p.panel.getUploadButton().getAccessibilityHandler();
    auto* ab = p.panel.getAbButton().getAccessibilityHandler();
    auto* help = p.panel.getHelpButton().getAccessibilityHandler();
    auto* bar = p.panel.getProgressBar().getAccessibilityHandler();
    ASSERT_NE (nullptr, upload);
    ASSERT_NE (nullptr, ab);
    ASSERT_NE (nullptr, help);
    ASSERT_NE (nullptr, bar);

    EXPECT_EQ (juce::AccessibilityRole::button, upload->getRole());
    EXPECT_EQ (juce::String ("Upload"), upload->getTitle());
    EXPECT_EQ (juce::String ("Connect a device"), upload->getHelp());
    EXPECT_TRUE (upload->getDescription().isNotEmpty());
    EXPECT_EQ (juce::String ("A / B"), ab->getTitle());
    EXPECT_EQ (juce::String ("Toggle between new and old Voxmarks"), ab->getHelp());
    EXPECT_EQ (juce::String ("Help"), help->getTitle());

    EXPECT_EQ (juce::AccessibilityRole::progressBar, bar->getRole());
    EXPECT_EQ (juce::String ("Upload progress"), bar->getTitle());
    ASSERT_NE (nullptr, bar->getValueInterface());
    EXPECT_TRUE (bar->getValueInterface()->isReadOnly());
    EXPECT_EQ (juce::String ("0%"), bar->getValueInterface()->getCurrentValueAsString());

    p.reachReady();
    EXPECT_EQ (juce::StringArray ({ "Amplifier 0x74 found, software 2000. Upload is ready." }), p.said);
    EXPECT_EQ (p.said[0], p.panel.getStatusLine().getSentence().text()) << "the status line says what is announced";
    EXPECT_EQ (juce::String ("Click here to upload the Voxmark"), upload->getHelp());

    // The press action is the button's click.
    ASSERT_TRUE (upload->getActions().contains (juce::AccessibilityActionType::press));
    upload->getActions().invoke (juce::AccessibilityActionType::press);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    p.tick();
    ASSERT_EQ (ContentComp::Uploading, p.panel.getPanelState());

    auto& protocol = p.panel.getProtocol();
    ASSERT_TRUE (waitFor ([&] { return protocol.WasDelivered() && ! protocol.isThreadRunning(); }));
    p.tick (12);
    ASSERT_EQ (ContentComp::UploadDone, p.panel.getPanelState());
    p.panel.getProgressBar().timerCallback();
    EXPECT_EQ (juce::String ("Done"), bar->getValueInterface()->getCurrentValueAsString());
    EXPECT_EQ (1.0, bar->getValueInterface()->getCurrentValue());
    EXPECT_EQ (juce::String ("Done: the amplifier confirmed the Voxmark."), p.said[p.said.size() - 1]);

    p.disconnect();
    p.tick();
    EXPECT_TRUE (p.said[p.said.size() - 1].startsWith ("The amplifier went away: looking again on ")) << p.said[p.said.size() - 1];
    EXPECT_FALSE (p.panel.getAbButton().isEnabled());
    EXPECT_EQ (juce::String ("Not connected"), p.panel.getUploadButton().getButtonText());
}

TEST (ContentComp, TheUpdateNoticeIsAnnounced)
{
    PanelOnScreen p;
    p.amp.setSoftwareNumber (1949);
    p.connect();
    p.tick (12);
    ASSERT_EQ (1, p.said.size());
    EXPECT_TRUE (p.said[0].startsWith ("The amplifier's software is too old: 1949; 1950 or newer is needed.")) << p.said[0];
    EXPECT_TRUE (p.said[0].contains ("latest software")) << p.said[0];
}

namespace
{
    // Runs the message loop until `condition` holds; the bound only guards
    // against a hang.
    template <typename Condition>
    bool pumpUntil (Condition condition)
    {
        for (int i = 0; i < 1000 && ! condition(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return condition();
    }
}

// The 25 ms tick sleeps while the panel waits for an amplifier, and while
// it is ready or done with nothing asked; the link's news of a connection
// made or lost ticks at once, a click on Upload or A / B starts the ticks,
// and they go on until the panel rests again. After the update notice
// nothing can change: asleep for good.
TEST (ContentComp, TicksOnlyWhileSomethingCanMove)
{
    SimulatedMidiSystem midi;
    VirtualAmplifier amp (midi, 0x74, 2000, "Amp");
    ContentComp panel (midi);
    panel.setSize (500, 204);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.isTicking(); }));
    EXPECT_EQ (ContentComp::WaitingForDevice, panel.getPanelState());

    amp.plug();
    ASSERT_TRUE (pumpUntil ([&] { return panel.getPanelState() != ContentComp::WaitingForDevice; }));
    EXPECT_EQ (ContentComp::Settling, panel.getPanelState());
    EXPECT_TRUE (panel.isTicking());

    ASSERT_TRUE (pumpUntil ([&] { return panel.getPanelState() == ContentComp::ReadyToUpload && ! panel.isTicking(); }));

    panel.getUploadButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return panel.isTicking(); }));
    ASSERT_TRUE (pumpUntil ([&] { return panel.getPanelState() == ContentComp::UploadDone && ! panel.isTicking(); }));
    EXPECT_EQ (1u, ownMessages (amp, SysexFrame::cmdPresetMessage).size());

    panel.getAbButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ownMessages (amp, SysexFrame::cmdAbToggle).size() == 1u; }));
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.isTicking(); }));
    EXPECT_EQ (ContentComp::UploadDone, panel.getPanelState());   // the toggle was answered

    amp.unplug();
    ASSERT_TRUE (pumpUntil ([&] { return panel.getPanelState() == ContentComp::WaitingForDevice && ! panel.isTicking(); }));

    amp.setSoftwareNumber (1949);
    amp.plug();
    ASSERT_TRUE (pumpUntil ([&] { return panel.getPanelState() == ContentComp::SoftwareTooOld; }));
    EXPECT_FALSE (panel.isTicking());
    panel.getUpdateSwWindow().setVisible (false);
}

// An amplifier found again while the panel still shows the lost one: its
// change message came while the panel ticked, so the panel must not go to
// sleep in WaitingForDevice, or it would wait for news that never comes.
TEST (ContentComp, AConnectionMadeWhileDisconnectedKeepsTheTicksGoing)
{
    Panel p;
    p.reachReady();
    p.disconnect();
    p.tick();
    ASSERT_EQ (ContentComp::Disconnected, p.panel.getPanelState());
    p.connect();

    ContentCompDriver::startTicking (p.panel);
    p.tick();
    EXPECT_EQ (ContentComp::WaitingForDevice, p.panel.getPanelState());
    EXPECT_TRUE (p.panel.isTicking());
    p.tick();
    EXPECT_EQ (ContentComp::Settling, p.panel.getPanelState());
    ContentCompDriver::stopTicking (p.panel);
}

// The buttons' tooltips show from the start, with the help window and the
// update notice never made: the pointer rests on a button, and a tooltip
// window comes up on the desktop.
TEST (ContentComp, TooltipsShowBeforeAnySecondaryWindowIsMade)
{
    PanelOnScreen p;
    p.panel.setBounds (100, 100, 500, 230);
    // Tooltips show for the application in front, as a user's window is.
    p.panel.toFront (true);
    for (int i = 0; i < 40 && ! juce::Process::isForegroundProcess(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto shownTooltip = [] () -> juce::TooltipWindow* {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)); tip != nullptr && tip->isVisible())
                return tip;
        return nullptr;
    };

    for (auto* button : { &p.panel.getHelpButton(), &p.panel.getUploadButton() })
    {
        const auto centre = button->getScreenBounds().getCentre();
        // The pointer moves there, and the window hears it as from the server.
        juce::Desktop::setMousePosition (centre);
        auto* peer = p.panel.getPeer();
        ASSERT_NE (nullptr, peer);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                p.panel.getLocalPoint (nullptr, centre).toFloat(), {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
        juce::TooltipWindow* tip = nullptr;
        for (int i = 0; i < 100 && (tip = shownTooltip()) == nullptr; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        ASSERT_NE (nullptr, tip) << "no tooltip over " << button->getButtonText() << " at " << centre.toString()
                                 << "; the pointer at " << mouse.getScreenPosition().toString() << " over "
                                 << (mouse.getComponentUnderMouse() != nullptr ? mouse.getComponentUnderMouse()->getName() : juce::String ("nothing"));
        EXPECT_TRUE (tip->getScreenBounds().getY() >= button->getScreenBounds().getY()) << "shown near the button";
        juce::Desktop::setMousePosition ({ 5, 5 });
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { -50.0f, -50.0f }, {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
        for (int i = 0; i < 100 && shownTooltip() != nullptr; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    EXPECT_FALSE (p.panel.hasHelpWindow());
}

// The status line reads over the picture at 1x and 2x: its text against its
// backdrop, as drawn into the panel, at least 4.5 : 1; and its second line,
// which carries the numbers of a too-old amplifier, ends inside the 20 pixels
// at the bottom that the update notice centred over the window leaves.
TEST (ContentComp, TheStatusLineReadsOverThePicture)
{
    const auto luminance = [] (juce::Colour c) {
        const auto channel = [] (juce::uint8 v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };

    for (const int software : { 2000, 1949 })
    {
        Panel p (software);
        p.connect();
        p.tick (12);
        const auto area = p.panel.getStatusLine().getBounds();
        EXPECT_GE (area.getY(), p.panel.getHeight() - 44);
        EXPECT_LE (area.getBottom(), p.panel.getHeight());
        EXPECT_TRUE (p.panel.getStatusLine().getSentence().why.contains (software == 1949 ? "1949; 1950" : "Upload"))
            << p.panel.getStatusLine().getSentence().text();

        for (const float scale : { 1.0f, 2.0f })
        {
            const auto shot = p.panel.createComponentSnapshot (p.panel.getLocalBounds(), true, scale);
            const auto pixels = shot.getClippedImage ((area.toFloat() * scale).getSmallestIntegerContainer().reduced (2));
            std::map<juce::uint32, int> counts;
            double brightest = 0.0;
            for (int y = 0; y < pixels.getHeight(); ++y)
                for (int x = 0; x < pixels.getWidth(); ++x)
                {
                    const auto c = pixels.getPixelAt (x, y);
                    ++counts[c.getARGB()];
                    brightest = std::max (brightest, luminance (c));
                }
            const auto backdrop = std::max_element (counts.begin(), counts.end(),
                                                    [] (const auto& a, const auto& b) { return a.second < b.second; })->first;
            const double ratio = (brightest + 0.05) / (luminance (juce::Colour (backdrop)) + 0.05);
            EXPECT_GE (ratio, 4.5) << "at " << scale << "x";

            // The second line's text lies in the bottom 20 window pixels.
            const int bottomStrip = juce::roundToInt ((p.panel.getHeight() - 20 - area.getY()) * scale) - 2;
            int textBelow = 0;
            for (int y = std::max (0, bottomStrip); y < pixels.getHeight(); ++y)
                for (int x = 0; x < pixels.getWidth(); ++x)
                    textBelow += luminance (pixels.getPixelAt (x, y)) > 0.5;
            EXPECT_GT (textBelow, 20 * scale) << "the second line is not in the bottom strip at " << scale << "x";
        }
    }
}
