// Voxmark Updater - the main panel and its upload state machine.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Artwork.h"
#include "app/HelpWindowClass.h"
#include "app/LazyProgressBar.h"
#include "app/StatusLine.h"
#include "app/UpdateSession.h"
#include "app/UpdateSwWindowClass.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

// Owns the session (the preset, the link, the protocol and the update
// sequence) and shows the sequence, ticked every 25 ms on the message thread:
// wait for the amplifier, let it settle, check its software number, enable
// Upload, follow the upload, then offer A / B. The sequence polls the link and
// protocol. A status line beside the buttons says what is happening and why.
//
// Ticking stops where only the link or a click can bring news: waiting for an
// amplifier that is not connected, ready or done with nothing asked, and for
// good after the update notice. The link's change message (a connection made
// or lost, or what the search knows changed) ticks at once and starts the
// timer again, and a click on Upload or A / B starts it; from there the ticks
// come every 25 ms as before.
//
// Keyboard: Tab and Shift-Tab move between the enabled buttons, Space and
// Return press the one with the focus, Escape closes Help and the update
// notice. Screen readers hear the status line's sentence of the amplifier
// found or lost, "Done", the update notice and each toggle's answer.
class ContentComp : public juce::Component,
                    private juce::Timer,
                    private juce::ChangeListener,
                    private juce::Button::Listener,
                    private juce::KeyListener
{
public:
    enum PanelState
    {
        WaitingForDevice = UpdateSequence::waitingForDevice,
        Settling = UpdateSequence::settling,
        CheckingSoftware = UpdateSequence::checkingSoftware,
        ReadyToUpload = UpdateSequence::readyToUpload,
        Uploading = UpdateSequence::uploading,
        Disconnected = UpdateSequence::disconnected,
        SoftwareTooOld = UpdateSequence::softwareTooOld,
        UploadDone = UpdateSequence::uploadDone
    };

    static constexpr int tickIntervalMs = LinkTiming::tickIntervalMs;

    // Says a line to the user's screen reader.
    using Announcer = std::function<void (const juce::String&)>;

    // The panel works on `portSystem` (JUCE's MIDI in the product), which
    // must outlive it; `trace`, if any, receives the link's support-log lines.
    explicit ContentComp (MidiPortSystem& portSystem, MidiInterfaceClass::Trace trace = {});
    ~ContentComp() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    // Replaces the screen-reader announcement (tests record them).
    void setAnnouncer (Announcer a)                   { announcer = std::move (a); }

    const PresetBaseClass& getPreset() const          { return session->getPreset(); }
    BasicSysexProtocolClass& getProtocol()            { return session->getProtocol(); }
    MidiInterfaceClass& getMidiInterface()            { return session->getLink(); }
    const UpdateSequence& getSequence() const         { return session->getSequence(); }
    const UpdateSession& getSession() const           { return *session; }
    int getPanelState() const noexcept                { return session->getSequence().getState(); }
    double getShownProgress() const noexcept          { return shownProgress; }
    juce::TextButton& getUploadButton()               { return uploadButton; }
    juce::TextButton& getAbButton()                   { return abButton; }
    juce::TextButton& getHelpButton()                 { return helpButton; }
    LazyProgressBar& getProgressBar()                 { return progressBar; }
    const StatusLine& getStatusLine() const           { return statusLine; }
    // Whether the 25 ms tick is running (it sleeps while nothing can move).
    bool isTicking() const                            { return isTimerRunning(); }
    // Made when first needed: most runs never show them.
    HelpWindowClass& getHelpWindow();
    bool hasHelpWindow() const noexcept               { return helpWindow != nullptr; }
    UpdateSwWindowClass& getUpdateSwWindow();
    // The pictures as drawn, in window pixels and at the scale of the display
    // (window pixels times its scale factor, 1 without a display): decoded
    // when asked for. Painting keeps none of them where a prepared copy of
    // that size is embedded; any other is made when first drawn and kept
    // while its area and the scale stay.
    juce::Image getArtistPicture() const              { return artistPicture.get (artistArea, pictureScale); }
    juce::Image getLogoPicture() const                { return logoPicture.get (logoArea, pictureScale); }
    juce::Image getBackgroundPicture() const          { return backgroundPicture.get (backgroundArea, pictureScale); }
    // The bytes of picture pixels the panel keeps between paintings.
    size_t getKeptPictureBytes() const;
    juce::Rectangle<int> getArtistArea() const        { return artistArea; }
    juce::Rectangle<int> getLogoArea() const          { return logoArea; }
    juce::Rectangle<int> getBackgroundArea() const    { return backgroundArea; }
    float getPictureScale() const noexcept            { return pictureScale; }

private:
    // Tests step the ticks and clicks themselves, without the timer.
    friend struct ContentCompDriver;

    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // Nothing can change until the link's next change message or a click.
    bool waitsForTheLink() const;
    // A click's request: the ticks go on, the next one 25 ms from now.
    void tickSoon();
    void showSequence();
    void tellUser (UpdateSequence::Event);
    void announce (const juce::String& text) const;
    bool moveFocus (bool forward);
    // Space and Return on a button, before the button's own handling.
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // One picture for its area and the display's scale: its prepared copy,
    // read in place, or else the picture made on first use and kept.
    class ShownPicture
    {
    public:
        explicit ShownPicture (Artwork::Picture p) : picture (p) {}
        void draw (juce::Graphics&, juce::Rectangle<int> area, float scale) const;
        juce::Image get (juce::Rectangle<int> area, float scale) const;
        size_t keptBytes() const;

    private:
        void prepare (juce::Rectangle<int> area, float scale) const;

        const Artwork::Picture picture;
        mutable Artwork::PreparedRows prepared;
        mutable juce::Image made;
        mutable juce::Rectangle<int> madeFor;
        mutable float madeAt = 0.0f;
    };

    double shownProgress = 0.0;   // the bar's value, the sequence's
    bool barShowsDone = false;
    bool ticksByItself = true;    // false while tests drive the ticks
    Announcer announcer;
    // Where the pictures go, in window pixels, and how they are drawn at the
    // display's scale, so that paint() only copies pixels.
    juce::Rectangle<int> artistArea, logoArea, backgroundArea;
    float pictureScale = 1.0f;
    ShownPicture artistPicture { Artwork::Picture::artist };
    ShownPicture logoPicture { Artwork::Picture::logo };
    ShownPicture backgroundPicture { Artwork::Picture::background };

    // Destroyed from the bottom up: the children, the session (the protocol
    // before the link and the preset its thread uses), then the secondary
    // windows.
    std::unique_ptr<UpdateSwWindowClass> updateSwWindow;
    std::unique_ptr<HelpWindowClass> helpWindow;
    std::unique_ptr<UpdateSession> session;
    // The program's one tooltip window, there from the start: the secondary
    // windows are made only when first shown.
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    juce::TextButton uploadButton { "Not connected", "Connect a device" };
    juce::TextButton abButton { "A / B", "Toggle between new and old Voxmarks" };
    juce::TextButton helpButton { "Help", "Procedure explanation" };
    LazyProgressBar progressBar { shownProgress };
    StatusLine statusLine;

    JUCE_DECLARE_NON_COPYABLE (ContentComp)
};
