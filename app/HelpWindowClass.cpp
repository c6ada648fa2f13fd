// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HelpWindowClass.h"

#include "app/HelpWindowContentComp.h"

#include <memory>

// Wraps the help text and revision in a content component and gives it to a resizable window.
HelpWindowClass::HelpWindowClass (juce::String text, int revisionNumber)
    : revision (revisionNumber),
      windowText (std::move (text))
{
    auto content = std::make_unique<HelpWindowContentComp> (windowText, revision);
    setResizable (true, false);
    // The window deletes the released content; true makes it follow the content's size.
    setContentOwned (content.release(), true);
    setName (" Voxmark Upload Help ");
}

HelpWindowClass::~HelpWindowClass() = default;
