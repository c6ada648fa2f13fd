// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ContentComp.h"

#include "app/Texts.h"

#include <BackgroundPicture.h>
#include <VoxmarkPicture.h>

namespace
{
    const juce::Colour buttonColour (0xffedeef3);
    const juce::Colour discColour (0xff213093);

    std::unique_ptr<juce::TextButton> makeButton (const juce::String& text, const juce::String& tooltip,
                                                  juce::Button::Listener& listener)
    {
        auto button = std::make_unique<juce::TextButton> (text, tooltip);
        button->addListener (&listener);
        button->setColour (juce::TextButton::buttonColourId, buttonColour);
        button->setColour (juce::TextButton::buttonOnColourId, buttonColour);
        return button;
    }

    // Scales `picture` by `factor`, in single precision, sizes truncated
    // toward zero. An empty result leaves the picture as it is, so that a
    // panel squeezed to nothing for a moment keeps its pictures.
    void rescale (juce::Image& picture, float factor)
    {
        const auto width = static_cast<int> (static_cast<float> (picture.getWidth()) * factor);
        const auto height = static_cast<int> (static_cast<float> (picture.getHeight()) * factor);

        if (width > 0 && height > 0)
            picture = picture.rescaled (width, height, juce::Graphics::highResamplingQuality);
    }
}

ContentComp::ContentComp()
    : ContentComp (std::make_unique<MidiInterfaceClass> (true, true))
{
}

ContentComp::ContentComp (MidiPortSystem& portSystem)
    : ContentComp (std::make_unique<MidiInterfaceClass> (true, true, portSystem))
{
}

ContentComp::ContentComp (std::unique_ptr<MidiInterfaceClass> link)
{
    preset = std::make_unique<PresetClass>();
    midiInterface = std::move (link);
    protocol = std::make_unique<BasicSysexProtocolClass> (midiInterface.get(), preset.get());
    helpWindow = std::make_unique<HelpWindowClass> (strHelpText, preset->getRevision());
    updateSwWindow = std::make_unique<UpdateSwWindowClass> (strUpdateSwText);

    artistPicture = juce::ImageFileFormat::loadFrom (VoxmarkPicture::artist_png, VoxmarkPicture::artist_pngSize);
    logoPicture = juce::ImageFileFormat::loadFrom (VoxmarkPicture::logo_png, VoxmarkPicture::logo_pngSize);
    backgroundPicture = juce::ImageFileFormat::loadFrom (BackgroundPicture::background_png,
                                                         BackgroundPicture::background_pngSize);

    uploadButton = makeButton ("Not connected", "Connect a device", *this);
    addAndMakeVisible (*uploadButton);
    uploadButton->setEnabled (false);

    abButton = makeButton ("A / B", "Toggle between new and old Voxmarks", *this);
    addAndMakeVisible (*abButton);
    abButton->setEnabled (false);

    helpButton = makeButton ("Help", "Procedure explanation", *this);
    addAndMakeVisible (*helpButton);

    progressBar = std::make_unique<LazyProgressBar> (shownProgress);
    addAndMakeVisible (*progressBar);
    // Setting the text turns the percentage off; the bar starts at 0%.
    progressBar->setTextToDisplay ("Done");
    progressBar->setPercentageDisplay (true);

    midiInterface->findDeviceThread (compatibility.modelIDs);
    startTimer (tickIntervalMs);
}

ContentComp::~ContentComp()
{
    stopTimer();

    // The written order: children, then the protocol before the link and
    // the preset its thread uses, then the secondary windows.
    uploadButton.reset();
    abButton.reset();
    progressBar.reset();
    helpButton.reset();
    protocol.reset();
    midiInterface.reset();
    preset.reset();
    helpWindow.reset();
    updateSwWindow.reset();
}

//==============================================================================
void ContentComp::paint (juce::Graphics& g)
{
    g.drawImageAt (backgroundPicture, 0, 0);

    g.setGradientFill (juce::ColourGradient (discColour.brighter (0.4f), 321.0f, 35.0f,
                                             discColour.darker (0.4f), 454.0f, 168.0f, false));
    g.fillEllipse (321.0f, 35.0f, 133.0f, 133.0f);

    g.drawImageAt (artistPicture, 230, 0);
    g.drawImageAt (logoPicture, 10, 0);
}

void ContentComp::resized()
{
    const int h = getHeight();

    helpButton->setBounds (230, h - 30, 40, 20);
    uploadButton->setBounds (10, h - 50, 130, 40);
    abButton->setBounds (150, h - 50, 70, 40);
    progressBar->setBounds (10, h - 90, 260, 20);

    helpWindow->centreWithSize (700, 250);
    updateSwWindow->centreWithSize (380, 190);

    if (artistPicture.isValid())
        rescale (artistPicture, static_cast<float> (h) / static_cast<float> (artistPicture.getHeight()));
    if (logoPicture.isValid())
        rescale (logoPicture, 260.0f / static_cast<float> (logoPicture.getWidth()));
}

//==============================================================================
void ContentComp::buttonClicked (juce::Button* button)
{
    if (button == uploadButton.get())
    {
        uploadRequested = true;
    }
    else if (button == helpButton.get())
    {
        helpWindow->setVisible (! helpWindow->isVisible());
        helpWindow->centreWithSize (700, 250);
    }
    else if (button == abButton.get())
    {
        protocol->Undo();
    }
}

void ContentComp::startUpload()
{
    uploadRequested = false;
    uploadButton->setEnabled (false);
    shownProgress = 0.0;
    progressBar->setPercentageDisplay (true);
    protocol->Upload();

    // Upload starts nothing when the link was lost since the connection
    // test; the panel then goes back to testing the connection instead of
    // waiting for an upload that will never finish.
    panelState = protocol->GetUpdateState() == BasicSysexProtocolClass::noUploadYet ? Disconnected
                                                                                   : Uploading;
}

void ContentComp::timerCallback()
{
    switch (panelState)
    {
        case WaitingForDevice:
            if (midiInterface->IsConnected())
            {
                settleTicks = settlingTicks;
                panelState = Settling;
            }
            break;

        case Settling:
            if (--settleTicks <= 0)
                panelState = CheckingSoftware;
            break;

        case CheckingSoftware:
            if (midiInterface->getDeviceSwSvnNo() < compatibility.minSwSvnNo)
            {
                updateSwWindow->setVisible (true);
                updateSwWindow->centreWithSize (380, 190);
                panelState = SoftwareTooOld;
            }
            else
            {
                uploadButton->setEnabled (true);
                uploadButton->setButtonText ("Upload");
                uploadButton->setTooltip ("Click here to upload the Voxmark");
                panelState = ReadyToUpload;
            }
            break;

        case ReadyToUpload:
            if (! midiInterface->IsConnected())
            {
                uploadRequested = false;   // a request that meets a lost connection is dropped
                panelState = Disconnected;
            }
            else if (uploadRequested)
            {
                startUpload();
            }
            break;

        case Uploading:
        {
            const double progress = protocol->GetUpdateProgress();
            if (progress > shownProgress)
                shownProgress += progressStep;

            if (protocol->GetUpdateState() == BasicSysexProtocolClass::stateFinished && shownProgress >= 1.0)
            {
                shownProgress = 0.0;
                progressBar->setPercentageDisplay (false);
                panelState = UploadDone;
            }
            break;
        }

        case Disconnected:
            abButton->setEnabled (false);
            uploadButton->setEnabled (false);
            uploadButton->setButtonText ("Not connected");
            uploadButton->setTooltip ("Connect a device");
            panelState = WaitingForDevice;
            break;

        case SoftwareTooOld:
            break;

        case UploadDone:
            abButton->setEnabled (true);
            break;

        default:
            break;
    }
}
