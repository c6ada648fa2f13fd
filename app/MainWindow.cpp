// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainWindow.h"

// Builds the window around a panel it owns and titles it with that panel's preset, then hands
// closing and stray keys on to the panel. The panel is created in the initialiser list because the
// title is read from it.
MainWindow::MainWindow (MidiPortSystem& portSystem, MidiInterfaceClass::Trace trace, const juce::String& titleSuffix)
    : juce::DocumentWindow ("", juce::Colour (0xffd6dae1), juce::DocumentWindow::closeButton, true),
      contentComp (new ContentComp (portSystem, std::move (trace)))
{
    setResizable (true, false);
    setContentOwned (contentComp, true);

    const auto& preset = contentComp->getPreset();
    const auto title = preset.getProduct() + " Voxmark: " + preset.getPresetName();
    setName (titleSuffix.isEmpty() ? title : title + " " + titleSuffix);
    setVisible (true);
}

MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed()
{
    contentComp->getProtocol().Stop();

    // Null when no JUCEApplication is running; the window then simply stays open.
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    return contentComp->keyPressed (key) || juce::DocumentWindow::keyPressed (key);
}
