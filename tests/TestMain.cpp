// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Windows are made as the application makes them: JUCE installs its X
    // error handlers and thread support only for a standalone application,
    // which it recognises by this factory (never called here). Without the
    // handlers, an X server without a window manager ends the process on
    // the first window property it does not know.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
