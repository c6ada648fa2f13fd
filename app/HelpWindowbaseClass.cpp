// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HelpWindowbaseClass.h"

// Gives derived windows a title bar with all buttons and makes closing, by button or Escape, a
// mere hiding.
HelpWindowbaseClass::HelpWindowbaseClass()
    : juce::DocumentWindow ("Help", juce::Colour (0xffeff2f3), juce::DocumentWindow::allButtons, true)
{
}

HelpWindowbaseClass::~HelpWindowbaseClass() = default;

void HelpWindowbaseClass::closeButtonPressed()
{
    setVisible (false);
}

bool HelpWindowbaseClass::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        closeButtonPressed();
        return true;
    }
    // Other keys keep the document window's own handling.
    return juce::DocumentWindow::keyPressed (key);
}
