// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/Compatibility.h"

const unsigned char g_ModelIDs[3] = { 0x6C, 0x74, 0x00 };

Compatibility::Compatibility() noexcept
    : modelIDs (g_ModelIDs),
      minSwSvnNo (1950)
{
}
