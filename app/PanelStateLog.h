// Voxmark Updater - the window's side of the support log.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ContentComp.h"
#include "app/SupportLog.h"

// Writes each change of the main panel's state to the log, polled on the
// message thread at the panel's tick, and the last state when it ends.
class PanelStateLog : private juce::Timer
{
public:
    // `panel` and `log` must outlive this object.
    PanelStateLog (const ContentComp& panel, SupportLog& log);
    ~PanelStateLog() override;

    static juce::String describe (int panelState);

private:
    void timerCallback() override;

    const ContentComp& panel;
    SupportLog& log;
    int loggedState = -1;

    JUCE_DECLARE_NON_COPYABLE (PanelStateLog)
};
