// Voxmark Updater - the one preset the program carries.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/PresetBaseClass.h"

#include <array>

// The embedded preset message: F0, maker, 00, model 0x6C, command 0x02,
// 494 bytes of packed preset data (432 bytes unpacked), F7.
constexpr int presetMessageSize = 502;
extern const std::array<unsigned char, presetMessageSize> code;

class PresetClass final : public PresetBaseClass
{
public:
    PresetClass();
};
