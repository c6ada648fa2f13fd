// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "upload/PresetClass.h"

#include <algorithm>

namespace
{
    using Action = CommandLine::Action;
    using Kind = CommandLine::Option::Kind;

    // A plain decimal number of seconds, such as 30 or 0.5.
    bool parseSeconds (const juce::String& text, double& seconds)
    {
        // Both dot searches return -1 when there is no dot, so "30" passes, "0.5" passes and
        // "1.2.3" does not. The digit test refuses a lone ".". Signs, exponents and spaces fail
        // the character set, so "1e3" and "-5" are refused here.
        if (text.isEmpty() || ! text.containsOnly ("0123456789.")
            || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || ! text.containsAnyOf ("0123456789"))
            return false;

        const auto value = text.getDoubleValue();
        // The upper limit is inclusive: 86400 is accepted, 86401 is not. Zero in any spelling,
        // such as "0.0", is refused.
        if (value <= 0.0 || value > CommandLine::maxTimeoutSeconds)
            return false;
        // Written only after every check, so a refused text leaves the caller's value, at first
        // the default, as it was.
        seconds = value;
        return true;
    }

    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }

    // "-" is standard output and "-5" a number: values, not options.
    bool isOptionText (const juce::String& text)
    {
        if (! text.startsWithChar ('-') || text == "-")
            return false;
        // "-0.5" leaves "0.5" and counts as a value, so "--timeout -5" is reported as an invalid
        // number and not as a missing value. "--" leaves "-", which has no digit, and so counts as
        // option text; parse relies on that to see the end marker.
        const auto rest = text.substring (1);
        return ! (rest.containsOnly ("0123456789.") && rest.containsAnyOf ("0123456789"));
    }

    // Words of `text` in lines of at most `width` columns, every line after
    // the first indented by `indent`; the first starts at column `indent`.
    juce::String wrap (const juce::String& text, int indent, int width)
    {
        juce::StringArray words;
        words.addTokens (text, " ", "");
        words.removeEmptyStrings();
        // A word of signs only ("-", "(-") stays with the next one.
        for (int i = words.size() - 2; i >= 0; --i)
            if (! words[i].containsAnyOf ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
            {
                // Going backwards lets a run of sign words collapse onto the word after it:
                // words[i + 1] has already absorbed its own neighbours. The removal shifts only
                // entries that were already visited. The last word has no successor and is left
                // alone.
                words.set (i, words[i] + " " + words[i + 1]);
                words.remove (i + 1);
            }

        juce::String result, line;
        for (const auto& word : words)
        {
            // `line` holds no indent, so it is added here, and the 1 is the joining space. With
            // indent 22 and width 79, a line of 50 takes a word of 6 (22 + 50 + 1 + 6 = 79) but
            // not one of 7. A word too long for any line gets its own line, uncut, because an
            // empty line is never flushed.
            if (line.isNotEmpty() && indent + line.length() + 1 + word.length() > width)
            {
                result << line << "\n" << juce::String::repeatedString (" ", indent);
                line.clear();
            }
            line << (line.isEmpty() ? "" : " ") << word;
        }
        // The last line is still pending when the loop ends. No newline follows it; getHelp adds
        // its own.
        return result + line;
    }

    // "--upload, --ab and --list-ports": the action options among `actions`, in the table's order.
    juce::String actionNames (const std::vector<Action>& actions)
    {
        juce::StringArray names;
        for (const auto& o : CommandLine::getOptions())
            if (o.kind == Kind::action && std::find (actions.begin(), actions.end(), o.action) != actions.end())
                names.add (o.name);
        // None or one name needs no "and"; joining gives an empty text or the name itself.
        if (names.size() < 2)
            return names.joinIntoString ("");
        // A copy, since the entry is removed from the array before the name is used.
        const auto last = names[names.size() - 1];
        names.remove (names.size() - 1);
        return names.joinIntoString (", ") + " and " + last;
    }

    constexpr int helpWidth = 79;      // columns, for an 80-column terminal
    constexpr int helpTextColumn = 22; // where an option's text starts
    // Two spaces, a code of up to three digits and two more spaces.
    constexpr int exitTextColumn = 7;
}

//==============================================================================
const std::vector<CommandLine::Option>& CommandLine::getOptions()
{
    // The texts below spell these numbers out, so changing a constant stops the build until its
    // text is changed too.
    static_assert (defaultTimeoutSeconds == 30.0, "the help text says 30");
    static_assert (maxTimeoutSeconds == 86400.0, "the messages say 86400");

    // Built once, on the first call, and constant afterwards: parse keeps pointers to rows while
    // it runs. The row order is also the order in the help, the usage line and the messages. Only
    // value rows need `wanted` and `set`, as parse uses them for no other kind; the Action::window
    // in those rows is a filler that parse does not read.
    static const std::vector<Option> options {
        { Kind::action, "--upload", nullptr, nullptr,
          "find the amplifier, check its software and upload the Voxmark, without a window; then exit",
          Action::upload, {}, nullptr, nullptr },
        { Kind::action, "--ab", nullptr, nullptr,
          "find the amplifier and toggle between its two latest Voxmarks; then exit",
          Action::toggle, {}, nullptr, nullptr },
        { Kind::action, "--list-ports", nullptr, nullptr,
          "list the MIDI outputs in the order they are probed, and the inputs, marking those where the"
          " program's own messages come back (a loop or route); then exit",
          Action::listPorts, {}, nullptr, nullptr },
        { Kind::value, "--port", nullptr, "TEXT",
          "use only the MIDI ports whose name contains TEXT (ignoring case), with --upload, --ab or --list-ports",
          Action::window, { Action::upload, Action::toggle, Action::listPorts }, "the text that the ports' names contain",
          [] (CommandLine& c, const juce::String& v) { c.portName = v; return true; } },
        { Kind::value, "--timeout", nullptr, "SECONDS",
          "how long --upload and --ab look for the amplifier (default 30)",
          Action::window, { Action::upload, Action::toggle }, "a number of seconds above 0 and up to 86400",
          [] (CommandLine& c, const juce::String& v) { return parseSeconds (v, c.timeoutSeconds); } },
        { Kind::value, "--log", nullptr, "FILE",
          "append a timestamped trace of the MIDI link to FILE (- for standard output; with the window too)",
          Action::window, {}, "a file name, or - for standard output",
          [] (CommandLine& c, const juce::String& v) { c.logFile = v; return true; } },
        { Kind::information, "--help", "-h", nullptr, "show this help and exit", Action::help, {}, nullptr, nullptr },
        { Kind::information, "--version", nullptr, nullptr, "show the version and exit", Action::version, {}, nullptr, nullptr },
    };
    return options;
}

const std::vector<CommandLine::ExitStatus>& CommandLine::getExitStatuses()
{
    static const std::vector<ExitStatus> statuses {
        { exitDone, "done" },
        { exitFailure, "the log cannot be written, the single-instance lock cannot be taken, or no display for the window" },
        { exitBadArguments, "bad arguments" },
        { exitNoAmplifier, "no amplifier answered within the timeout, or no port matched --port" },
        { exitSoftwareTooOld, "the amplifier's software is too old" },
        { exitConnectionLost, "the amplifier did not confirm the upload or the toggle" },
        { exitAnotherInstance, "another instance is running" },
        { exitNoMidiSystem, "no MIDI system can be used (on Linux: the sequencer cannot be opened)" },
        { exitSignalBase + 2, "interrupted by Ctrl-C (128 + the signal number)" },
    };
    return statuses;
}

juce::String CommandLine::Option::getSynopsis() const
{
    return (alias != nullptr ? juce::String (alias) + ", " : juce::String()) + name
         + (valueName != nullptr ? juce::String (" ") + valueName : juce::String());
}

//==============================================================================
CommandLine CommandLine::parse (const juce::StringArray& arguments)
{
    const juce::ArgumentList list (programName, arguments);
    const auto& options = getOptions();

    // One pass over the arguments stores values and notes the chosen action; what depends on the
    // whole line is checked afterwards. Values stored before an error stay in the result beside
    // it.
    CommandLine result;
    bool help = false, version = false, endOfOptions = false;
    const Option* actionOption = nullptr;
    std::vector<const Option*> valuesGiven;
    juce::String error;

    // Keeps the first message only. Parsing goes on after a failure, but later errors cannot
    // replace the one reported: "--foo --bar" names '--foo'.
    const auto fail = [&error] (const juce::String& message) {
        if (error.isEmpty())
            error = message;
    };

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& text = list.arguments.getReference (i).text;
        // endOfOptions comes first, so after "--" even "--upload" or a second "--" is an
        // unexpected argument.
        if (endOfOptions || ! isOptionText (text))
        {
            fail ("unexpected argument " + quoted (text));
            continue;
        }
        // Must come before the table lookup, which has no row for "--" and would call it unknown.
        if (text == "--")
        {
            endOfOptions = true;
            continue;
        }

        // Names are compared whole: JUCE's "-h" would also match "-xh".
        const bool inlineValue = text.containsChar ('=');
        // Without "=" this is the whole text. Only the first "=" separates, so "--log=a=b" gives
        // the name "--log" and the value "a=b".
        const auto name = text.upToFirstOccurrenceOf ("=", false, false);
        const auto found = std::find_if (options.begin(), options.end(), [&name] (const Option& o) {
            return name == o.name || (o.alias != nullptr && name == o.alias);
        });
        if (found == options.end())
        {
            fail ("unknown option " + quoted (text));
            continue;
        }

        const auto& option = *found;
        if (option.kind != Kind::value)
        {
            // The same action given twice is accepted; two different ones are an error. The
            // pointer to the row is kept, not just the action, because the message needs the
            // earlier option's name.
            if (inlineValue)
                fail (name + " takes no value");
            else if (option.kind == Kind::information)
                (option.action == Action::help ? help : version) = true;
            else if (actionOption != nullptr && actionOption->action != option.action)
                fail (juce::String (actionOption->name) + " and " + option.name + " cannot be combined: choose one");
            else
                actionOption = &option;
            continue;
        }

        // The value of --name=VALUE, or the argument after --name unless that
        // is an option itself ("--log --upload" is a missing value, not a file).
        juce::String value;
        // The inline form takes what follows "=" as it is, even "--log=--upload". In the other
        // form ++i consumes the next argument, so the loop does not see it again; a refused one
        // stays and is parsed as an option. "--log=" yields an empty value and fails below.
        if (inlineValue)
            value = text.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < list.size() && ! isOptionText (list.arguments.getReference (i + 1).text))
            value = list.arguments.getReference (++i).text;

        // A repeated option overwrites its earlier value, so the last one counts.
        if (value.isEmpty())
            fail (name + " needs a value: " + option.wanted);
        else if (! option.set (result, value))
            fail (name + " takes " + option.wanted + ", not " + quoted (value));
        else
            valuesGiven.push_back (&option);
    }

    // Checked only now because an action may follow its values: "--timeout 5 --upload" is valid.
    // "--timeout 5" alone means the window, which is not in that row's list, and fails with
    // "--timeout applies only to --upload and --ab".
    const auto action = actionOption != nullptr ? actionOption->action : Action::window;
    for (const auto* option : valuesGiven)
        if (! option->appliesTo.empty()
            && std::find (option->appliesTo.begin(), option->appliesTo.end(), action) == option->appliesTo.end())
            fail (juce::String (option->name) + " applies only to " + actionNames (option->appliesTo));

    // The order sets the precedence: an error beats --help, --help beats --version, and both beat
    // an action. "--help --foo" is therefore badArguments.
    if (error.isNotEmpty())
    {
        result.action = Action::badArguments;
        result.error = error;
    }
    else if (help)
        result.action = Action::help;
    else if (version)
        result.action = Action::version;
    else
        result.action = action;

    return result;
}

//==============================================================================
juce::String CommandLine::getUsage()
{
    // The actions, each with the values only it takes; then the values that
    // go with any action (or with the window too).
    const auto& options = getOptions();
    // Collected from the table, so a new action row enters the usage line without a change here.
    std::vector<Action> actions;
    for (const auto& o : options)
        if (o.kind == Kind::action)
            actions.push_back (o.action);

    const auto takenBy = [] (const Option& value, Action a) {
        return value.appliesTo.empty() || std::find (value.appliesTo.begin(), value.appliesTo.end(), a) != value.appliesTo.end();
    };
    // Judges the actions only, not the window: --port counts as going with every action although
    // it is refused without one.
    const auto withEveryAction = [&] (const Option& value) {
        return std::all_of (actions.begin(), actions.end(), [&] (Action a) { return takenBy (value, a); });
    };

    juce::StringArray choices;
    for (const auto& a : options)
    {
        if (a.kind != Kind::action)
            continue;
        juce::String choice (a.name);
        // A value that fits only some actions is repeated inside each of them. The current table
        // gives "[--upload [--timeout SECONDS] | --ab [--timeout SECONDS] | --list-ports] [--port
        // TEXT] [--log FILE]".
        for (const auto& v : options)
            if (v.kind == Kind::value && takenBy (v, a.action) && ! withEveryAction (v))
                choice << " [" << v.getSynopsis() << "]";
        choices.add (choice);
    }

    juce::String usage = "Usage: " + juce::String (programName) + " [" + choices.joinIntoString (" | ") + "]";
    for (const auto& v : options)
        if (v.kind == Kind::value && withEveryAction (v))
            usage << " [" << v.getSynopsis() << "]";
    return usage;
}

juce::String CommandLine::getHelp()
{
    juce::String text;
    for (const auto& o : getOptions())
    {
        // Either branch ends at column 22, where wrap assumes its first line starts. "  --timeout
        // SECONDS" has 19 characters and is padded; from 21 on the text moves to the next line, so
        // at least two spaces always separate the two.
        const auto synopsis = "  " + o.getSynopsis();
        text << (synopsis.length() < helpTextColumn - 1
                     ? synopsis.paddedRight (' ', helpTextColumn)
                     : synopsis + "\n" + juce::String::repeatedString (" ", helpTextColumn))
             << wrap (o.help, helpTextColumn, helpWidth) << "\n";
    }

    text << "\nExit status:\n";
    for (const auto& s : getExitStatuses())
        text << ("  " + juce::String (s.code)).paddedRight (' ', exitTextColumn)
             << wrap (s.meaning, exitTextColumn, helpWidth) << "\n";

   #if ! JUCE_WINDOWS
    // Windows has no manual pages.
    text << "\nSee " << programName << "(1).\n";
   #endif

    const PresetClass preset;
    // The trailing newline is trimmed, so the text ends without one, like the usage and version
    // texts.
    return getUsage() + "\n"
         + "Loads the " + preset.getPresetName() + " Voxmark into an " + preset.getProduct()
         + " amplifier connected by USB MIDI.\n"
         + "Without options it opens its window.\n\n"
         + text.trimEnd();
}

juce::String CommandLine::getVersion()
{
    const char* const licence =
        "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.";

    return juce::String ("Voxmark Updater ") + JUCE_APPLICATION_VERSION_STRING + "\n" + licence;
}

juce::String CommandLine::errorLine (const juce::String& text)
{
    // No newline at the end: Application::initialise adds it when printing.
    return juce::String (programName) + ": " + text;
}

juce::String CommandLine::cannotWriteLog (const juce::String& name, const juce::String& reason)
{
    // An empty reason is replaced, so the message never ends in a bare colon.
    return "cannot write the log file " + quoted (name) + ": " + (reason.isNotEmpty() ? reason : "no reason given");
}

// Application uses this name for the instance lock and, on Linux, for both ends of the front
// request, so a second start finds the first only while they agree.
juce::String CommandLine::getInstanceLockName (const juce::String& applicationName)
{
    // As JUCEApplicationBase names it when moreThanOneInstanceAllowed() is false.
    return "juceAppLock_" + applicationName;
}

juce::String CommandLine::getCommandLineLockName (const juce::String& applicationName)
{
    // Differs from the instance lock's name so that the two can be told apart:
    // refuseBesideAnotherInstance takes this one being held as the sign of a command line upload,
    // not of a window.
    return "voxmarkCommandLine_" + applicationName;
}
