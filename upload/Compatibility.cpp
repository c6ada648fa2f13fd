// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/Compatibility.h"

// Every instance starts with minimum 1950; an initialiser that throws terminates the program.
Compatibility::Compatibility() noexcept
    : modelIDs (g_ModelIDs),
      minSwSvnNo (1950)
{
}
