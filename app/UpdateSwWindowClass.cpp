// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateSwWindowClass.h"

#include "app/UpdateSwWindowContentComp.h"

#include <memory>

// Builds the notice window: the text goes into a new content component, whose ownership passes to
// the window, and the title reports a failed connection.
UpdateSwWindowClass::UpdateSwWindowClass (juce::String text)
    : windowText (std::move (text))
{
    auto content = std::make_unique<UpdateSwWindowContentComp> (windowText);
    setResizable (true, false);
    setContentOwned (content.release(), true);
    setName (" Could not connect to device ");
}

UpdateSwWindowClass::~UpdateSwWindowClass() = default;
