// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PanelStateLog.h"

// Turns the panel's state into log lines by polling: the constructor logs the first state at once,
// a timer then logs each difference from the last one seen, and the destructor adds the final
// state. A state that comes and goes between two polls leaves no line.
PanelStateLog::PanelStateLog (const ContentComp& p, SupportLog& l)
    : panel (p), log (l)
{
    timerCallback();
    startTimer (ContentComp::tickIntervalMs);
}

PanelStateLog::~PanelStateLog()
{
    // Stopped first, so that no poll can write after the final line.
    stopTimer();
    log.write ("final state: " + describe (panel.getPanelState()));
}

juce::String PanelStateLog::describe (int panelState)
{
    switch (panelState)
    {
        case ContentComp::WaitingForDevice: return "waiting for the amplifier";
        case ContentComp::Settling: return "amplifier found, settling";
        case ContentComp::CheckingSoftware: return "checking the software number";
        case ContentComp::ReadyToUpload: return "ready to upload";
        case ContentComp::Uploading: return "uploading";
        case ContentComp::Disconnected: return "disconnected";
        case ContentComp::SoftwareTooOld: return "software too old: update notice shown";
        case ContentComp::UploadDone: return "done";
        // A value without a name still shows up: 9 gives "state 9".
        default: return "state " + juce::String (panelState);
    }
}

void PanelStateLog::timerCallback()
{
    const int state = panel.getPanelState();
    if (state != loggedState)
        log.write ("window: " + describe (state));
    loggedState = state;
}
