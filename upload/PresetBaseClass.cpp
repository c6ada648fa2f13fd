// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/PresetBaseClass.h"

// Moves the names into const members; codePtr and size stay null and 0 until a derived constructor
// sets them.
PresetBaseClass::PresetBaseClass (juce::String productName, juce::String name, int revisionNumber)
    : product (std::move (productName)),
      presetName (std::move (name)),
      revision (revisionNumber)
{
}
