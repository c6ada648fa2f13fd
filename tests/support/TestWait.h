// Voxmark Updater - waiting on conditions that other threads bring about.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <thread>

// Polls `condition` until it holds or `timeoutMs` pass; the timeout only
// guards against a hang and is never a measure of speed.
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
