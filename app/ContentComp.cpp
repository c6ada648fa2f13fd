// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ContentComp.h"

#include "app/Texts.h"

#include <BackgroundPicture.h>
#include <VoxmarkPicture.h>

namespace
{
    const juce::Colour buttonColour (0xffedeef3);
    const juce::Colour discColour (0xff213093);

    void setUpButton (juce::TextButton& button, juce::Button::Listener& listener)
    {
        button.addListener (&listener);
        button.setColour (juce::TextButton::buttonColourId, buttonColour);
        button.setColour (juce::TextButton::buttonOnColourId, buttonColour);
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

ContentComp::ContentComp (MidiPortSystem& portSystem, MidiInterfaceClass::Trace trace)
{
    preset = std::make_unique<PresetClass>();
    midiInterface = std::make_unique<MidiInterfaceClass> (true, true, portSystem);
    protocol = std::make_unique<BasicSysexProtocolClass> (midiInterface.get(), preset.get());
    helpWindow = std::make_unique<HelpWindowClass> (strHelpText, preset->getRevision());
    updateSwWindow = std::make_unique<UpdateSwWindowClass> (strUpdateSwText);

    artistPicture = juce::ImageFileFormat::loadFrom (VoxmarkPicture::artist_png, VoxmarkPicture::artist_pngSize);
    logoPicture = juce::ImageFileFormat::loadFrom (VoxmarkPicture::logo_png, VoxmarkPicture::logo_pngSize);
    backgroundPicture = juce::ImageFileFormat::loadFrom (BackgroundPicture::background_png,
                                                         BackgroundPicture::background_pngSize);

    for (auto* button : { &uploadButton, &abButton, &helpButton })
    {
        setUpButton (*button, *this);
        addAndMakeVisible (*button);
    }
    uploadButton.setEnabled (false);
    abButton.setEnabled (false);

    addAndMakeVisible (progressBar);
    // Setting the text turns the percentage off; the bar starts at 0%.
    progressBar.setTextToDisplay ("Done");
    progressBar.setPercentageDisplay (true);

    midiInterface->setTrace (std::move (trace));
    midiInterface->findDeviceThread (compatibility.modelIDs);
    startTimer (tickIntervalMs);
}

// The members go in the written order (see the header).
ContentComp::~ContentComp() = default;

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

    helpButton.setBounds (230, h - 30, 40, 20);
    uploadButton.setBounds (10, h - 50, 130, 40);
    abButton.setBounds (150, h - 50, 70, 40);
    progressBar.setBounds (10, h - 90, 260, 20);

    helpWindow->centreWithSize (HelpWindowClass::width, HelpWindowClass::height);
    updateSwWindow->centreWithSize (UpdateSwWindowClass::width, UpdateSwWindowClass::height);

    if (artistPicture.isValid())
        rescale (artistPicture, static_cast<float> (h) / static_cast<float> (artistPicture.getHeight()));
    if (logoPicture.isValid())
        rescale (logoPicture, 260.0f / static_cast<float> (logoPicture.getWidth()));
}

//==============================================================================
void ContentComp::buttonClicked (juce::Button* button)
{
    if (button == &uploadButton)
    {
        uploadRequested = true;
    }
    else if (button == &helpButton)
    {
        helpWindow->setVisible (! helpWindow->isVisible());
        helpWindow->centreWithSize (HelpWindowClass::width, HelpWindowClass::height);
    }
    else if (button == &abButton)
    {
        protocol->Undo();
    }
}

void ContentComp::startUpload()
{
    uploadRequested = false;
    uploadButton.setEnabled (false);
    shownProgress = 0.0;
    progressBar.setPercentageDisplay (true);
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
        {
            // The notice only for a number read from a connected amplifier:
            // a connection lost while settling is a disconnection.
            int software = -1;
            if (! midiInterface->getConnectedSwSvnNo (software))
            {
                panelState = Disconnected;
            }
            else if (software < compatibility.minSwSvnNo)
            {
                updateSwWindow->setVisible (true);
                updateSwWindow->centreWithSize (UpdateSwWindowClass::width, UpdateSwWindowClass::height);
                panelState = SoftwareTooOld;
            }
            else
            {
                uploadButton.setEnabled (true);
                uploadButton.setButtonText ("Upload");
                uploadButton.setTooltip ("Click here to upload the Voxmark");
                panelState = ReadyToUpload;
            }
            break;
        }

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

            if (protocol->GetUpdateState() == BasicSysexProtocolClass::stateFinished)
            {
                if (! protocol->WasDelivered())
                {
                    // The amplifier did not confirm it (the connection was
                    // lost, it did not answer after the last byte, or there
                    // was nothing to send): no "Done", and Upload is offered
                    // again once the amplifier is found.
                    shownProgress = 0.0;
                    panelState = Disconnected;
                }
                else if (shownProgress >= 1.0)
                {
                    shownProgress = 0.0;
                    progressBar.setPercentageDisplay (false);
                    panelState = UploadDone;
                }
            }
            break;
        }

        case Disconnected:
            abButton.setEnabled (false);
            uploadButton.setEnabled (false);
            uploadButton.setButtonText ("Not connected");
            uploadButton.setTooltip ("Connect a device");
            panelState = WaitingForDevice;
            break;

        case SoftwareTooOld:
            break;

        case UploadDone:
            abButton.setEnabled (true);
            break;

        default:
            break;
    }
}
