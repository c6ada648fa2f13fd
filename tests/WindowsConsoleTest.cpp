// The console's close handler and its handshake with the run, called as
// Windows calls it. (Wine 8 sends no event when its console window is closed,
// so this is where the handler is checked.)
// SPDX-License-Identifier: GPL-3.0-or-later
#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
 #include "app/WindowsConsole.h"

 #include <gtest/gtest.h>

 #include <chrono>
 #include <csignal>
 #include <future>
 #include <thread>

 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr auto noLonger = std::chrono::seconds (30);   // only against a hang

    std::future<bool> deliver (unsigned long event)
    {
        return std::async (std::launch::async, [event] { return WindowsConsole::ScopedCloseHandler::handleEvent (event); });
    }
}

// Closing the console, logging off and shutting down stop the run as SIGTERM,
// and Windows is held back until the run has ended.
TEST (WindowsConsole, CloseStopsTheRunAndWaitsUntilItHasEnded)
{
    for (const unsigned long event : { CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT })
    {
        std::atomic<int> stop { 0 };
        WindowsConsole::ScopedCloseHandler handler (stop, SIGTERM);
        auto handled = deliver (event);

        const auto deadline = Clock::now() + noLonger;
        while (stop.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_EQ (SIGTERM, stop.load()) << event;

        // The run is still writing its last line: Windows must not end it yet.
        EXPECT_EQ (std::future_status::timeout, handled.wait_for (std::chrono::milliseconds (300))) << event;
        handler.runEnded();
        ASSERT_EQ (std::future_status::ready, handled.wait_for (noLonger)) << event;
        EXPECT_TRUE (handled.get()) << event;
    }
}

// Ctrl-C and Ctrl-Break go on to the C runtime's signal handlers; without a
// run, nothing is handled.
TEST (WindowsConsole, LeavesCtrlCAndCtrlBreakAndEventsWithoutARunToOthers)
{
    {
        std::atomic<int> stop { 0 };
        WindowsConsole::ScopedCloseHandler handler (stop, SIGTERM);
        for (const unsigned long event : { CTRL_C_EVENT, CTRL_BREAK_EVENT })
        {
            EXPECT_FALSE (WindowsConsole::ScopedCloseHandler::handleEvent (event)) << event;
            EXPECT_EQ (0, stop.load()) << event;
        }
    }
    EXPECT_FALSE (WindowsConsole::ScopedCloseHandler::handleEvent (CTRL_CLOSE_EVENT));
}

// A run that never ends does not hold Windows back for good: the handler
// returns after its bounded wait, inside the few seconds Windows gives it.
TEST (WindowsConsole, CloseWaitsForAHungRunOnlySoLong)
{
    static_assert (WindowsConsole::ScopedCloseHandler::handlerWaitMs < 5000, "Windows ends the process after about 5 s");
    std::atomic<int> stop { 0 };
    WindowsConsole::ScopedCloseHandler handler (stop, SIGTERM);
    auto handled = deliver (CTRL_CLOSE_EVENT);
    ASSERT_EQ (std::future_status::ready, handled.wait_for (noLonger));
    EXPECT_TRUE (handled.get());
    EXPECT_EQ (SIGTERM, stop.load());
}
#endif
