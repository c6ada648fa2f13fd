// Voxmark Updater - the main panel and its upload state machine.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/HelpWindowClass.h"
#include "app/LazyProgressBar.h"
#include "app/UpdateSwWindowClass.h"
#include "link/MidiInterfaceClass.h"
#include "upload/BasicSysexProtocolClass.h"
#include "upload/Compatibility.h"
#include "upload/PresetClass.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// Owns every working object of the program and runs the upload procedure as
// a state machine ticked every 25 ms on the message thread: wait for the
// amplifier, let it settle for ten ticks, check its software number, enable
// Upload, follow the upload, then offer A / B for the rest of the run.
// Nothing reaches the panel by notification: it polls the link and protocol.
class ContentComp : public juce::Component,
                    private juce::Timer,
                    private juce::Button::Listener
{
public:
    enum PanelState
    {
        WaitingForDevice = 0,
        Settling = 1,
        CheckingSoftware = 2,
        ReadyToUpload = 3,
        Uploading = 4,
        Disconnected = 5,
        SoftwareTooOld = 6,
        UploadDone = 7
    };

    static constexpr int tickIntervalMs = LinkTiming::tickIntervalMs;
    static constexpr int settlingTicks = LinkTiming::settleTicks;
    static constexpr double progressStep = 0.1;

    // The panel works on `portSystem` (JUCE's MIDI in the product), which
    // must outlive it; `trace`, if any, receives the link's support-log lines.
    explicit ContentComp (MidiPortSystem& portSystem, MidiInterfaceClass::Trace trace = {});
    ~ContentComp() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    const PresetBaseClass& getPreset() const          { return *preset; }
    BasicSysexProtocolClass& getProtocol()            { return *protocol; }
    MidiInterfaceClass& getMidiInterface()            { return *midiInterface; }
    int getPanelState() const noexcept                { return panelState; }
    double getShownProgress() const noexcept          { return shownProgress; }
    juce::TextButton& getUploadButton()               { return uploadButton; }
    juce::TextButton& getAbButton()                   { return abButton; }
    juce::TextButton& getHelpButton()                 { return helpButton; }
    LazyProgressBar& getProgressBar()                 { return progressBar; }
    HelpWindowClass& getHelpWindow()                  { return *helpWindow; }
    UpdateSwWindowClass& getUpdateSwWindow()          { return *updateSwWindow; }
    // The pictures as drawn: in window pixels, and stored at the scale of the
    // display (window pixels times its scale factor, 1 without a display).
    const juce::Image& getArtistPicture() const       { return artistPicture; }
    const juce::Image& getLogoPicture() const         { return logoPicture; }
    const juce::Image& getBackgroundPicture() const   { return backgroundPicture; }
    juce::Rectangle<int> getArtistArea() const        { return artistArea; }
    juce::Rectangle<int> getLogoArea() const          { return logoArea; }
    juce::Rectangle<int> getBackgroundArea() const    { return backgroundArea; }
    float getPictureScale() const noexcept            { return pictureScale; }

private:
    // Tests step the ticks and clicks themselves, without the timer.
    friend struct ContentCompDriver;

    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void startUpload();

    int panelState = WaitingForDevice;
    int settleTicks = 0;
    double shownProgress = 0.0;
    bool uploadRequested = false;
    Compatibility compatibility;
    // As embedded: at twice their size in the window (see pictureDensity).
    juce::Image artistSource;
    juce::Image logoSource;
    juce::Image backgroundSource;
    // Where they go, in window pixels, and the sources resampled once for the
    // display's scale, so that paint() only copies pixels.
    juce::Rectangle<int> artistArea, logoArea, backgroundArea;
    float pictureScale = 1.0f;
    juce::Image artistPicture;
    juce::Image logoPicture;
    juce::Image backgroundPicture;

    // Destroyed from the bottom up: the children, then the protocol before
    // the link and the preset its thread uses, then the secondary windows.
    std::unique_ptr<UpdateSwWindowClass> updateSwWindow;
    std::unique_ptr<HelpWindowClass> helpWindow;
    std::unique_ptr<PresetClass> preset;
    std::unique_ptr<MidiInterfaceClass> midiInterface;
    std::unique_ptr<BasicSysexProtocolClass> protocol;
    juce::TextButton uploadButton { "Not connected", "Connect a device" };
    juce::TextButton abButton { "A / B", "Toggle between new and old Voxmarks" };
    juce::TextButton helpButton { "Help", "Procedure explanation" };
    LazyProgressBar progressBar { shownProgress };

    JUCE_DECLARE_NON_COPYABLE (ContentComp)
};
