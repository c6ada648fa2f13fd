// Voxmark Updater - writes the prepared copies of the embedded pictures: each
// picture resampled for the product's panel at 1x and at 2x, in the format
// Artwork::readPrepared reads. Needs a display (the window is laid out as the
// product lays it out).
// usage: voxmark-prepare-pictures <folder>
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Artwork.h"
#include "app/MainWindow.h"
#include "sim/SimulatedMidiSystem.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: voxmark-prepare-pictures <folder>\n", stderr);
        return 2;
    }

    // Windows made as the application makes them: JUCE installs its X error
    // handlers only for a standalone application, which it recognises by this
    // factory (never called here).
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    int failures = 0;
    {
        SimulatedMidiSystem midi (false);
        MainWindow window (midi);
        window.centreWithSize (MainWindow::width, MainWindow::height);
        auto& panel = window.getContentComp();

        const std::pair<Artwork::Picture, juce::Rectangle<int>> pictures[] = {
            { Artwork::Picture::background, panel.getBackgroundArea() },
            { Artwork::Picture::artist, panel.getArtistArea() },
            { Artwork::Picture::logo, panel.getLogoArea() }
        };
        for (const auto& [picture, area] : pictures)
        {
            const auto source = Artwork::decodeSource (picture);
            for (const float scale : { 1.0f, 2.0f })
            {
                const auto image = Artwork::forDisplay (source, area, scale);
                const auto file = folder.getChildFile (juce::String (Artwork::nameOf (picture)) + "-"
                                                       + juce::String (image.getWidth()) + "x"
                                                       + juce::String (image.getHeight()) + ".argbz");
                file.deleteFile();
                juce::FileOutputStream out (file);
                const bool ok = out.openedOk() && Artwork::writePrepared (image, out);
                std::printf ("%s %s\n", ok ? "wrote" : "FAILED", file.getFullPathName().toRawUTF8());
                failures += ok ? 0 : 1;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
