// voxmark-preset-hex: prints the preset message the product uploads, in hex as
// voxmark-virtual-amp logs what it receives, for the byte-for-byte check.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/PresetClass.h"

#include <cstdio>

int main()
{
    const PresetClass preset;
    for (juce::uint32 i = 0; i < preset.getSize(); ++i)
        std::printf ("%02X", preset.getCodePtr()[i]);
    std::printf ("\n");
    return 0;
}
