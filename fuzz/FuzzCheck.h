// Voxmark Updater fuzzing - a check that libFuzzer records as a crash.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the process in a way that libFuzzer records as a crash, with the input.
#define FUZZ_CHECK(condition)                                                         \
    do {                                                                              \
        if (! (condition))                                                            \
        {                                                                             \
            std::fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                             \
        }                                                                             \
    } while (false)
