// Voxmark Updater - which amplifiers can take the preset.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Accepted model identifiers, ended by 0.
extern const unsigned char g_ModelIDs[3];

struct Compatibility
{
    Compatibility() noexcept;

    const unsigned char* modelIDs;
    int minSwSvnNo;
};
