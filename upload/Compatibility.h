// Voxmark Updater - which amplifiers can take the preset.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Accepted model identifiers, ended by 0. The first is the model the
// embedded preset message is stored for.
inline constexpr unsigned char g_ModelIDs[3] = { 0x6C, 0x74, 0x00 };

struct Compatibility
{
    Compatibility() noexcept;

    const unsigned char* modelIDs;
    int minSwSvnNo;
};
