// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ContentComp.h"

#include "app/Texts.h"

#include <cmath>

namespace
{
    const juce::Colour buttonColour (0xffedeef3);
    const juce::Colour discColour (0xff213093);

    void setUpButton (juce::TextButton& button, juce::Button::Listener& listener)
    {
        button.addListener (&listener);
        button.setMouseClickGrabsKeyboardFocus (false);
        button.setColour (juce::TextButton::buttonColourId, buttonColour);
        button.setColour (juce::TextButton::buttonOnColourId, buttonColour);
    }
}

ContentComp::ContentComp (MidiPortSystem& portSystem, MidiInterfaceClass::Trace trace)
{
    session = std::make_unique<UpdateSession> (portSystem, std::move (trace));

    for (auto* button : { &uploadButton, &abButton, &helpButton })
    {
        setUpButton (*button, *this);
        button->addKeyListener (this);
        addAndMakeVisible (*button);
    }
    uploadButton.setEnabled (false);
    abButton.setEnabled (false);

    // Screen readers: the buttons read their text and tooltip; the upload
    // button keeps one title whatever its text says.
    uploadButton.setTitle ("Upload");
    uploadButton.setDescription ("Uploads the Voxmark to the amplifier once it is connected");
    abButton.setDescription ("Toggles the amplifier between its two latest Voxmarks");
    helpButton.setDescription ("Shows how to upload a Voxmark");
    progressBar.setTitle ("Upload progress");
    setTitle ("Voxmark upload");

    // The panel takes the focus from a click on it, and Tab goes round its
    // buttons from there; a mouse click on a button leaves the focus alone.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    addAndMakeVisible (progressBar);
    // Setting the text turns the percentage off; the bar starts at 0%.
    progressBar.setTextToDisplay ("Done");
    progressBar.setPercentageDisplay (true);
    addAndMakeVisible (statusLine);
    statusLine.setSentence (session->getSentence());

    // Before the link's thread starts, which sends the change messages.
    session->getLink().addChangeListener (this);
    session->start();
    startTimer (tickIntervalMs);
}

// The members go in the written order (see the header).
ContentComp::~ContentComp()
{
    session->getLink().removeChangeListener (this);
}

void ContentComp::ShownPicture::prepare (juce::Rectangle<int> area, float scale) const
{
    // A panel squeezed to nothing keeps what it had.
    if (area.isEmpty() || (area == madeFor && std::abs (scale - madeAt) <= 0.001f))
        return;

    made = {};   // the old one goes before a new one is made
    prepared = Artwork::findPreparedRows (picture, juce::roundToInt (static_cast<float> (area.getWidth()) * scale),
                                          juce::roundToInt (static_cast<float> (area.getHeight()) * scale));
    if (! prepared.isValid())
        made = Artwork::forDisplay (Artwork::decodeSource (picture), area, scale);
    madeFor = area;
    madeAt = scale;
}

void ContentComp::ShownPicture::draw (juce::Graphics& g, juce::Rectangle<int> area, float scale) const
{
    prepare (area, scale);
    if (prepared.isValid())
        prepared.drawInto (g, madeFor, madeAt);
    else
        Artwork::drawInto (g, made, madeFor, madeAt);
}

juce::Image ContentComp::ShownPicture::get (juce::Rectangle<int> area, float scale) const
{
    prepare (area, scale);
    return prepared.isValid() ? prepared.decode() : made;
}

size_t ContentComp::ShownPicture::keptBytes() const
{
    if (! made.isValid())
        return 0;
    const juce::Image::BitmapData pixels (made, juce::Image::BitmapData::readOnly);
    return static_cast<size_t> (pixels.lineStride) * static_cast<size_t> (made.getHeight());
}

size_t ContentComp::getKeptPictureBytes() const
{
    return artistPicture.keptBytes() + logoPicture.keptBytes() + backgroundPicture.keptBytes();
}

//==============================================================================
void ContentComp::paint (juce::Graphics& g)
{
    // The scale this painting is for (a window moved to another screen, a
    // snapshot at another scale); the pictures are made for it if they were not.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (scale > 0.0f)
        pictureScale = scale;

    backgroundPicture.draw (g, backgroundArea, pictureScale);

    g.setGradientFill (juce::ColourGradient (discColour.brighter (0.4f), 321.0f, 35.0f,
                                             discColour.darker (0.4f), 454.0f, 168.0f, false));
    g.fillEllipse (321.0f, 35.0f, 133.0f, 133.0f);

    artistPicture.draw (g, artistArea, pictureScale);
    logoPicture.draw (g, logoArea, pictureScale);
}

void ContentComp::resized()
{
    const int h = getHeight();

    helpButton.setBounds (230, h - 30, 40, 20);
    uploadButton.setBounds (10, h - 50, 130, 40);
    abButton.setBounds (150, h - 50, 70, 40);
    progressBar.setBounds (10, h - 90, 260, 20);
    // Right of the buttons, its last line in the 20 pixels that the update
    // notice (40 pixels lower than the window, centred over it) leaves.
    statusLine.setBounds (278, h - 42, 214, 40);

    if (helpWindow != nullptr)
        helpWindow->centreWithSize (HelpWindowClass::width, HelpWindowClass::height);
    if (updateSwWindow != nullptr)
        updateSwWindow->centreWithSize (UpdateSwWindowClass::width, UpdateSwWindowClass::height);

    // In window pixels: the background as it is, cut off by the panel; the
    // artist as high as the panel; the logo 260 wide. A panel squeezed to
    // nothing for a moment keeps the areas it had. Nothing is read here:
    // the sizes are known at build time.
    static const auto background = Artwork::sourceBounds (Artwork::Picture::background);
    static const auto artist = Artwork::sourceBounds (Artwork::Picture::artist);
    static const auto logo = Artwork::sourceBounds (Artwork::Picture::logo);
    if (! background.isEmpty())
        backgroundArea = Artwork::scaledArea (background, 0, 0, 1.0f);
    if (! artist.isEmpty())
    {
        const auto area = Artwork::scaledArea (artist, 230, 0, static_cast<float> (h)
                                          / static_cast<float> (artist.getHeight() / Artwork::pictureDensity));
        if (! area.isEmpty())
            artistArea = area;
    }
    if (! logo.isEmpty())
        logoArea = Artwork::scaledArea (logo, 10, 0, 260.0f / static_cast<float> (logo.getWidth() / Artwork::pictureDensity));

    // The display's scale, as far as it is known before painting; the
    // pictures are made when first painted or asked for.
    if (auto* peer = getPeer())
        pictureScale = static_cast<float> (peer->getPlatformScaleFactor())
                       * juce::Component::getApproximateScaleFactorForComponent (this);
}

HelpWindowClass& ContentComp::getHelpWindow()
{
    if (helpWindow == nullptr)
    {
        helpWindow = std::make_unique<HelpWindowClass> (strHelpText, session->getPreset().getRevision());
        helpWindow->centreWithSize (HelpWindowClass::width, HelpWindowClass::height);
    }
    return *helpWindow;
}

UpdateSwWindowClass& ContentComp::getUpdateSwWindow()
{
    if (updateSwWindow == nullptr)
    {
        updateSwWindow = std::make_unique<UpdateSwWindowClass> (strUpdateSwText);
        updateSwWindow->centreWithSize (UpdateSwWindowClass::width, UpdateSwWindowClass::height);
    }
    return *updateSwWindow;
}

//==============================================================================
void ContentComp::buttonClicked (juce::Button* button)
{
    // A click counts only where the button is offered.
    if (button == &uploadButton)
    {
        if (session->getSequence().canUpload())
        {
            session->getSequence().requestUpload();
            tickSoon();
        }
    }
    else if (button == &helpButton)
    {
        auto& help = getHelpWindow();
        help.setVisible (! help.isVisible());
        help.centreWithSize (HelpWindowClass::width, HelpWindowClass::height);
    }
    else if (button == &abButton)
    {
        if (session->getSequence().canToggle())
        {
            session->getSequence().requestToggle();
            tickSoon();
        }
    }
}

bool ContentComp::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::tabKey))
        return moveFocus (! key.getModifiers().isShiftDown());

    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        bool anyShown = false;
        for (auto* window : { static_cast<juce::Component*> (helpWindow.get()), static_cast<juce::Component*> (updateSwWindow.get()) })
            if (window != nullptr && window->isVisible())
            {
                window->setVisible (false);
                anyShown = true;
            }
        return anyShown;
    }

    return false;
}

bool ContentComp::keyPressed (const juce::KeyPress& key, juce::Component* source)
{
    if (! (key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey)))
        return false;

    auto* button = dynamic_cast<juce::Button*> (source);
    if (button == nullptr || ! button->isEnabled())
        return false;

    // At once, as a click is: the next tick sees the request.
    buttonClicked (button);
    return true;
}

// To the next (or previous) enabled button after the one with the focus,
// round the three; from none, the first (or last).
bool ContentComp::moveFocus (bool forward)
{
    juce::Button* const order[] = { &uploadButton, &abButton, &helpButton };
    constexpr int count = 3;

    int current = -1;
    for (int i = 0; i < count; ++i)
        if (order[i]->hasKeyboardFocus (false))
            current = i;

    for (int step = 1; step <= count; ++step)
    {
        const int from = current < 0 ? (forward ? -1 : count) : current;
        const int i = ((from + (forward ? step : -step)) % count + count) % count;
        if (order[i]->isEnabled() && order[i]->isShowing())
        {
            order[i]->grabKeyboardFocus();
            return true;
        }
    }
    return false;
}

//==============================================================================
void ContentComp::timerCallback()
{
    const auto event = session->tick();
    showSequence();
    tellUser (event);

    if (isTimerRunning() && waitsForTheLink())
        stopTimer();
}

// Only the connection lets the sequence leave waitingForDevice, only its
// loss or a click leaves a sequence at rest, and nothing leaves
// softwareTooOld. The link changes its state before it sends its message, so
// a connection made or lost after this check is still seen.
bool ContentComp::waitsForTheLink() const
{
    const auto& sequence = session->getSequence();
    const auto state = sequence.getState();
    const bool connected = session->getLink().IsConnected();
    return (state == UpdateSequence::waitingForDevice && ! connected)
           || (sequence.isAtRest() && connected)
           || state == UpdateSequence::softwareTooOld;
}

void ContentComp::tickSoon()
{
    if (ticksByItself && ! isTimerRunning())
        startTimer (tickIntervalMs);
}

void ContentComp::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (! ticksByItself || isTimerRunning())
        return;

    // The tick that sees the news at once, then every 25 ms as before.
    timerCallback();
    if (! waitsForTheLink())
        startTimer (tickIntervalMs);
}

void ContentComp::showSequence()
{
    const auto& sequence = session->getSequence();
    if (shownProgress != sequence.getShownProgress())
    {
        shownProgress = sequence.getShownProgress();
        progressBar.wakeUp();
    }

    const bool offer = sequence.offersUpload();
    uploadButton.setButtonText (offer ? "Upload" : "Not connected");
    uploadButton.setTooltip (offer ? "Click here to upload the Voxmark" : "Connect a device");
    uploadButton.setEnabled (sequence.canUpload());
    abButton.setEnabled (sequence.canToggle());

    // With the percentage off the bar shows its text, "Done".
    if (sequence.isDone() != barShowsDone)
    {
        barShowsDone = sequence.isDone();
        progressBar.setPercentageDisplay (! barShowsDone);
    }

    statusLine.setSentence (session->getSentence());
}

void ContentComp::tellUser (UpdateSequence::Event event)
{
    using Event = UpdateSequence::Event;

    switch (event)
    {
        case Event::softwareTooOld:
            getUpdateSwWindow().setVisible (true);
            getUpdateSwWindow().centreWithSize (UpdateSwWindowClass::width, UpdateSwWindowClass::height);
            announce (session->getSentence().text() + " " + strUpdateSwText.trim());
            break;

        // What the status line says now, also to a screen reader.
        case Event::softwareAccepted:
        case Event::connectionLost:
        case Event::uploadNotStarted:
        case Event::uploadStarted:
        case Event::uploadDone:
        case Event::uploadNotConfirmed:
        case Event::toggleAnswered:
        case Event::toggleUnanswered:
            announce (session->getSentence().text());
            break;

        case Event::none:
        case Event::amplifierFound:
        case Event::toggleStarted:
        default:
            break;
    }
}

void ContentComp::announce (const juce::String& text) const
{
    if (announcer)
        announcer (text);
    else
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::high);
}

std::unique_ptr<juce::AccessibilityHandler> ContentComp::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}
