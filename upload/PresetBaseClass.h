// Voxmark Updater - the immutable preset record.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// A complete preset message (F0 .. F7) and the names that go with it. The
// record does not own the message bytes; they are constant program data.
class PresetBaseClass
{
public:
    PresetBaseClass (juce::String product, juce::String presetName, int revision);
    virtual ~PresetBaseClass() = default;

    const unsigned char* getCodePtr() const noexcept { return codePtr; }
    juce::uint32 getSize() const noexcept           { return size; }
    juce::String getProduct() const                 { return product; }
    juce::String getPresetName() const              { return presetName; }
    int getRevision() const noexcept                { return revision; }

protected:
    const unsigned char* codePtr = nullptr;
    juce::uint32 size = 0;

private:
    const juce::String product;
    const juce::String presetName;
    const int revision;

    JUCE_DECLARE_NON_COPYABLE (PresetBaseClass)
};
