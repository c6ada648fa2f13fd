// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusText.h"

namespace
{
    // Only 1 takes the singular; zero gives "0 MIDI ports".
    juce::String portsText (int n)
    {
        return juce::String (n) + (n == 1 ? " MIDI port" : " MIDI ports");
    }

    // A port's name, short enough for a line of the window.
    juce::String shortName (const juce::String& name)
    {
        // The limit counts the ellipsis but not the quotes. A name of 18 characters stays whole;
        // one of 19 is cut to 17 plus the ellipsis. trimEnd drops a space left at the cut.
        constexpr int longest = 18;
        const auto trimmed = name.trim();
        return (trimmed.length() > longest ? trimmed.substring (0, longest - 1).trimEnd() + juce::String::fromUTF8 ("\xe2\x80\xa6")
                                           : trimmed).quoted();
    }
}

juce::String StatusText::modelName (int model)
{
    // Only the low byte is shown, always as two digits: 5 becomes "0x05" and 0x1a becomes "0x1A".
    // The upper case applies to the digits alone, so the prefix keeps its small x.
    return "0x" + juce::String::toHexString (model & 0xff).paddedLeft ('0', 2).toUpperCase();
}

// `seconds` is inserted as it stands and no unit is added here, so the caller's text must carry
// its own.
StatusSentence StatusText::noAnswerWithin (const Status& s, const juce::String& seconds)
{
    using Kind = Status::Kind;
    const auto within = "No amplifier answered within " + seconds;
    // What stood in the way is the news, when something did.
    if (s.kind == Kind::noPorts)
        return { within + ",", "and there are no MIDI ports: connect it by USB." };
    if (s.kind == Kind::portHeld)
        return { within + ",", "and another program holds the port " + shortName (s.detail) + ": close that program." };
    // These three kinds only say that the search goes on, so they get the general advice below.
    // Any other kind already has something more definite to tell, and its usual sentence is used
    // without the time.
    if (s.kind != Kind::looking && s.kind != Kind::lost && s.kind != Kind::starting)
        return describe (s);
    const auto named = s.portFilter.isNotEmpty() ? " matching " + s.portFilter.quoted ('\'') : juce::String();
    return { within,
             "on " + portsText (s.ports) + named + ": check that it is switched on and connected by USB." };
}

StatusSentence StatusText::describe (const Status& s)
{
    using Kind = Status::Kind;
    // Starts with a space and is empty without a filter, so it can follow the port count directly:
    // "on 2 MIDI ports matching 'USB'; no answer yet."
    const auto named = s.portFilter.isNotEmpty() ? " matching " + s.portFilter.quoted ('\'') : juce::String();

    // There is no default, so a compiler can warn when a new kind has no case.
    switch (s.kind)
    {
        case Kind::starting:
            return { "Starting the search for the amplifier.", {} };

        case Kind::noMidiSystem:
            // The full stop is added here, so the detail should come without one.
            return { "No MIDI system can be used:", s.detail.isNotEmpty() ? s.detail + "." : "the system gives no reason." };

        case Kind::noPorts:
            return { "No MIDI ports at all:", "connect the amplifier by USB." };

        case Kind::portsFiltered:
            // The detail names the side left without a match: "outputs" means that some input
            // matched but no output did. Any other detail is reported as no match on either side.
            if (s.detail == "outputs")
                return { "Only MIDI inputs' names contain " + s.portFilter.quoted ('\'') + ",", "no output's (see --list-ports)." };
            if (s.detail == "inputs")
                return { "Only MIDI outputs' names contain " + s.portFilter.quoted ('\'') + ",", "no input's (see --list-ports)." };
            return { "No MIDI port's name contains " + s.portFilter.quoted ('\''), "(see --list-ports)." };

        case Kind::portHeld:
            return { "Another program holds the port", shortName (s.detail) + ": close that program." };

        case Kind::looking:
            return { "Looking for the amplifier", "on " + portsText (s.ports) + named + "; no answer yet." };

        case Kind::checking:
            return { "Amplifier " + modelName (s.model) + " found:", "reading its software number." };

        // The same find reads differently after an upload: uploadDone turns the second half from
        // the upload to A / B.
        case Kind::found:
            return { "Amplifier " + modelName (s.model) + " found, software " + juce::String (s.software) + ".",
                     s.uploadDone ? "A / B is ready." : "Upload is ready." };

        case Kind::tooOld:
            return { "The amplifier's software is too old:",
                     juce::String (s.software) + "; " + juce::String (s.minimum) + " or newer is needed." };

        case Kind::uploading:
            return { "Uploading the Voxmark:", "keep the amplifier connected." };

        case Kind::confirming:
            return { "Sent; waiting for the amplifier", "to confirm it." };

        case Kind::done:
            return { "Done: the amplifier confirmed", "the Voxmark." };

        case Kind::notConfirmed:
            return { "The amplifier did not confirm the upload:", "connect it again to upload again." };

        case Kind::toggling:
            return { "A / B toggle " + juce::String (s.toggles) + " sent;", "waiting for the amplifier." };

        case Kind::toggled:
            return { "A / B toggle " + juce::String (s.toggles) + " answered", "by the amplifier." };

        case Kind::toggleUnanswered:
            return { "A / B toggle " + juce::String (s.toggles) + " not answered:", "it may not have arrived." };

        // Goes back to the wording of the search, with the current port count and filter.
        case Kind::lost:
            return { "The amplifier went away:", "looking again on " + portsText (s.ports) + named + "." };
    }
    // Reached only by a value that no case covers. The sentence is then empty, and StatusLine
    // draws nothing for it.
    return {};
}
