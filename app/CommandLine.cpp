// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "upload/PresetClass.h"

namespace
{
    // A plain decimal number of seconds, such as 30 or 0.5.
    bool parseSeconds (const juce::String& text, double& seconds)
    {
        // Signs, exponents and spaces are refused. The two index searches agree when there is one
        // point or none, so 1.2.3 fails; the last test catches a lone point.
        if (text.isEmpty() || ! text.containsOnly ("0123456789.")
            || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || ! text.containsAnyOf ("0123456789"))
            return false;

        seconds = text.getDoubleValue();
        // The value is already stored when the range is tested, so on false `seconds` may hold a
        // refused number. parse then reports badArguments.
        return seconds > 0.0 && seconds <= CommandLine::maxTimeoutSeconds;
    }

    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }
}

// Reads the arguments into locals and settles the action only at the end, so options may come in
// any order. An error outranks help, help outranks version, and version outranks the other
// actions: --help with an unknown option is reported as bad arguments.
CommandLine CommandLine::parse (const juce::StringArray& arguments)
{
    const juce::ArgumentList list (programName, arguments);

    CommandLine result;
    bool help = false, version = false, timeoutGiven = false;
    // window also stands for "no action given"; setAction and the checks after the loop depend on
    // that.
    auto action = Action::window;
    juce::String error;

    // Keeps the first message only and does not stop the loop, so later faults, often consequences
    // of the first, cannot replace it.
    const auto fail = [&error] (const juce::String& message) {
        if (error.isEmpty())
            error = message;
    };

    // Repeating the same action is accepted; only a different one is an error. The action is
    // overwritten even then, without effect, because the error decides the result.
    const auto setAction = [&] (Action a, const juce::String& option) {
        if (action != Action::window && action != a)
            fail (option + " cannot be combined with --upload, --ab or --list-ports");
        action = a;
    };

    // The value of --name=VALUE, or the argument after --name unless that is
    // an option itself ("--log --upload" is a missing value, not a file; "-"
    // is a value, standard output).
    const auto takeValue = [&] (int& i, const juce::String& option, juce::String& value) {
        // The index is taken by reference: when the value is the next argument, ++i moves the main
        // loop past it, or it would be reported as unexpected.
        const auto& arg = list.arguments.getReference (i);
        const auto isValue = [] (const juce::ArgumentList::Argument& a) { return a.text == "-" || ! a.isOption(); };
        // An equals sign settles where the value comes from, even if nothing follows it: --log= is
        // a missing value and does not take the next argument.
        if (arg.text.containsChar ('='))
            value = arg.getLongOptionValue();
        else if (i + 1 < list.size() && isValue (list.arguments.getReference (i + 1)))
            value = list.arguments.getReference (++i).text;
        else
            value = {};

        if (value.isEmpty())
            fail (option + " needs a value");
        return value.isNotEmpty();
    };

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& arg = list.arguments.getReference (i);

        // Flags are compared whole: JUCE's "-h" would also match "-xh".
        if (arg.text == "--help" || arg.text == "-h")
            help = true;
        else if (arg.text == "--version")
            version = true;
        else if (arg.text == "--list-ports")
            setAction (Action::listPorts, arg.text);
        else if (arg.text == "--upload")
            setAction (Action::upload, arg.text);
        else if (arg.text == "--ab")
            setAction (Action::toggle, arg.text);
        else if (arg.isLongOption ("--timeout"))
        {
            // isLongOption compares the text before any equals sign, so both --timeout 5 and
            // --timeout=5 arrive here. The flags above do not get this treatment: --help=1 ends up
            // as an unknown option.
            juce::String value;
            if (takeValue (i, "--timeout", value))
            {
                // timeoutGiven is tracked apart because result.timeoutSeconds alone cannot tell an
                // explicit value equal to the default from no option at all.
                if (parseSeconds (value, result.timeoutSeconds))
                    timeoutGiven = true;
                else
                    fail ("--timeout needs a number of seconds above 0 and at most "
                          + juce::String (static_cast<int> (maxTimeoutSeconds)) + ", not " + quoted (value));
            }
        }
        else if (arg.isLongOption ("--port"))
        {
            // The return value can be ignored, as a missing value is already recorded as an error.
            // When the option is repeated, the last value wins.
            takeValue (i, "--port", result.portName);
        }
        else if (arg.isLongOption ("--log"))
        {
            // Has no check after the loop, unlike --timeout and --port, since a log goes with
            // every action, the window included.
            takeValue (i, "--log", result.logFile);
        }
        else if (arg.isOption())
            fail ("unknown option " + quoted (arg.text));
        else
            fail ("unexpected argument " + quoted (arg.text));
    }

    // Has to wait until the loop is over: in --timeout 5 --upload the action is not yet known when
    // the timeout is read.
    if (error.isEmpty() && timeoutGiven && action != Action::upload && action != Action::toggle)
        fail ("--timeout applies only to --upload and --ab");
    if (error.isEmpty() && result.portName.isNotEmpty() && action == Action::window)
        fail ("--port applies only to --upload, --ab and --list-ports");

    if (error.isNotEmpty())
    {
        // The other fields keep what was parsed so far, so the action has to be looked at before
        // them.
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
    return "Usage: " + juce::String (programName)
         + " [--upload [--timeout SECONDS] | --ab [--timeout SECONDS] | --list-ports] [--port TEXT] [--log FILE]";
}

juce::String CommandLine::getHelp()
{
    // Stops the build if the default changes while the text below still says 30.
    static_assert (defaultTimeoutSeconds == 30.0, "the help text says 30");

    const char* const options =
        "  --upload            find the amplifier, check its software and upload the\n"
        "                      Voxmark, without a window; then exit\n"
        "  --ab                find the amplifier and toggle between its two latest\n"
        "                      Voxmarks; then exit\n"
        "  --list-ports        list the MIDI outputs in the order they are probed,\n"
        "                      and the inputs, marking those where the program's own\n"
        "                      messages come back (a loop or route); then exit\n"
        "  --port TEXT         use only the MIDI ports whose name contains TEXT\n"
        "                      (ignoring case), with --upload, --ab or --list-ports\n"
        "  --timeout SECONDS   how long --upload and --ab look for the amplifier\n"
        "                      (default 30)\n"
        "  --log FILE          append a timestamped trace of the MIDI link to FILE\n"
        "                      (- for standard output; with the window too)\n"
        "  -h, --help          show this help and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "Exit status:\n"
        "  0    done\n"
        "  1    the log cannot be written, the single-instance lock cannot be\n"
        "       taken, or no display for the window\n"
        "  2    bad arguments\n"
        "  3    no amplifier answered within the timeout, or no port matched --port\n"
        "  4    the amplifier's software is too old\n"
        "  5    the amplifier did not confirm the upload or the toggle\n"
        "  6    another instance is running\n"
        "  130  interrupted by Ctrl-C (128 + the signal number)"
       #if ! JUCE_WINDOWS
        // Windows has no manual pages.
        "\n\nSee voxmark-updater(1)."
       #endif
        ;

    // The preset's and the amplifier's names come from the class that defines the preset, so the
    // help follows a change there.
    const PresetClass preset;
    return getUsage() + "\n"
         + "Loads the " + preset.getPresetName() + " Voxmark into an " + preset.getProduct()
         + " amplifier connected by USB MIDI.\n"
         + "Without options it opens its window.\n\n"
         + options;
}

juce::String CommandLine::getVersion()
{
    const char* const licence =
        "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.";

    // Starting from a juce::String makes each + a string concatenation; two plain character
    // pointers cannot be added.
    return juce::String ("Voxmark Updater ") + JUCE_APPLICATION_VERSION_STRING + "\n" + licence;
}

juce::String CommandLine::getInstanceLockName (const juce::String& applicationName)
{
    // As JUCEApplicationBase names it when moreThanOneInstanceAllowed() is false.
    return "juceAppLock_" + applicationName;
}

// Differs from the instance lock's name so that the two can be held and tested separately:
// Application::refuseBesideAnotherInstance tries this one to tell a running upload from another
// window.
juce::String CommandLine::getCommandLineLockName (const juce::String& applicationName)
{
    return "voxmarkCommandLine_" + applicationName;
}
