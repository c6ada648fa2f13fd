// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HelpWindowContentComp.h"

// Shows the help text in a read-only, word-wrapped editor that fills the component, followed by a
// dimmed line naming the revision if there is one.
HelpWindowContentComp::HelpWindowContentComp (juce::String text, int revision)
    : textEditor (std::make_unique<juce::TextEditor> (juce::String(), 0))
{
    addAndMakeVisible (*textEditor);
    textEditor->setMultiLine (true, true);
    textEditor->setReadOnly (true);
    textEditor->insertTextAtCaret (text);

    // Revision 0 means none is known to show, so the remark is left out.
    if (revision != 0)
    {
        // Inserted text takes the colour of the moment, so only the remark is dimmed.
        textEditor->setColour (juce::TextEditor::textColourId, juce::Colours::black.withAlpha (0.6f));
        textEditor->insertTextAtCaret ("\nThis Voxmark was created using application: R");
        textEditor->insertTextAtCaret (juce::String (revision));
    }
}

HelpWindowContentComp::~HelpWindowContentComp() = default;

void HelpWindowContentComp::resized()
{
    // Keeps the editor at the component's full size.
    textEditor->setBounds (0, 0, getWidth(), getHeight());
}
