// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateSwWindowContentComp.h"

// Shows the notice text in a single multi-line editor that users cannot change; the text is
// inserted once, and resized() stretches the editor over the whole component.
UpdateSwWindowContentComp::UpdateSwWindowContentComp (juce::String text)
    : textEditor (std::make_unique<juce::TextEditor> (juce::String(), 0))
{
    addAndMakeVisible (*textEditor);
    textEditor->setMultiLine (true, true);
    textEditor->setReadOnly (true);
    textEditor->insertTextAtCaret (text);
}

UpdateSwWindowContentComp::~UpdateSwWindowContentComp() = default;

void UpdateSwWindowContentComp::resized()
{
    textEditor->setBounds (0, 0, getWidth(), getHeight());
}
