// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace
{
    using Action = CommandLine::Action;

    // One row of the table. Rows are filled in field order and may stop early, the remaining
    // fields keeping their defaults, so a row that sets portName must also write timeoutSeconds,
    // logFile and error. Adding or moving a field shifts the meaning of the longer rows.
    struct Case
    {
        // Only the arguments themselves, with no program name in front; an empty list stands for a
        // start without arguments.
        std::vector<const char*> arguments;
        Action action;
        // Successful rows that write 30.0 instead of leaving this out pass only while the parser's
        // default is 30 seconds too.
        double timeoutSeconds = CommandLine::defaultTimeoutSeconds;
        const char* logFile = "";
        const char* error = "";   // a part of the message, for badArguments
        const char* portName = "";
    };

    // Labels a failed row with its command line. Arguments are joined by single spaces and not
    // quoted, so { "--upload", "--log=a b.log" } shows as [--upload --log=a b.log], and no
    // arguments as [].
    std::string show (const std::vector<const char*>& arguments)
    {
        std::string s;
        // The separator goes in front of an argument only once there is text before it, so nothing
        // needs trimming at the end.
        for (auto* a : arguments)
            s += std::string (s.empty() ? "" : " ") + a;
        return "[" + s + "]";
    }
}

TEST (CommandLine, ParsesEachLineAsTheTableSays)
{
    // The rows pin precedence as well as syntax. Help wins over version and over an action, but an
    // unknown option wins over help. The last --timeout counts, and repeating one action is no
    // conflict. A value may start with one dash but not with two: "--port -2" names a port, while
    // "--port --ab" lacks its value. For the same reason "--timeout -5" is refused as a number,
    // not as a missing value. After "--" nothing is read as an option, and whatever follows is
    // refused.
    const Case cases[] = {
        { {}, Action::window },
        { { "--help" }, Action::help },
        { { "-h" }, Action::help },
        { { "--upload", "--help" }, Action::help },
        { { "--version" }, Action::version },
        { { "--version", "--help" }, Action::help },
        { { "--list-ports" }, Action::listPorts },
        { { "--upload" }, Action::upload },
        { { "--ab" }, Action::toggle },
        { { "--upload", "--timeout", "5" }, Action::upload, 5.0 },
        { { "--timeout=2.5", "--ab" }, Action::toggle, 2.5 },
        { { "--upload", "--timeout", "0.3" }, Action::upload, 0.3 },
        { { "--upload", "--timeout", "1", "--timeout", "7" }, Action::upload, 7.0 },
        { { "--log", "trace.txt" }, Action::window, 30.0, "trace.txt" },
        { { "--upload", "--log=a b.log" }, Action::upload, 30.0, "a b.log" },
        { { "--log", "x.log", "--list-ports" }, Action::listPorts, 30.0, "x.log" },
        { { "--upload", "--log", "-" }, Action::upload, 30.0, "-" },
        { { "--log=-" }, Action::window, 30.0, "-" },
        { { "--upload", "--upload" }, Action::upload },
        { { "--upload", "--port", "RX370" }, Action::upload, 30.0, "", "", "RX370" },
        { { "--port=usb midi", "--ab" }, Action::toggle, 30.0, "", "", "usb midi" },
        { { "--list-ports", "--port", "Amp" }, Action::listPorts, 30.0, "", "", "Amp" },
        { { "--list-ports", "--port", "-2" }, Action::listPorts, 30.0, "", "", "-2" },

        { { "--upload", "--" }, Action::upload },
        { { "--ab", "--timeout", "9", "--" }, Action::toggle, 9.0 },
        { { "--" }, Action::window },

        { { "--foo" }, Action::badArguments, 30.0, "", "unknown option '--foo'" },
        { { "--help", "--foo" }, Action::badArguments, 30.0, "", "unknown option '--foo'" },
        { { "--upload=1" }, Action::badArguments, 30.0, "", "--upload takes no value" },
        { { "-xh" }, Action::badArguments, 30.0, "", "unknown option '-xh'" },
        { { "---upload" }, Action::badArguments, 30.0, "", "unknown option '---upload'" },
        { { "--timeoutx", "3" }, Action::badArguments, 30.0, "", "unknown option '--timeoutx'" },
        { { "stray" }, Action::badArguments, 30.0, "", "unexpected argument 'stray'" },
        { { "-" }, Action::badArguments, 30.0, "", "unexpected argument '-'" },
        { { "--upload", "--", "x" }, Action::badArguments, 30.0, "", "unexpected argument 'x'" },
        { { "--", "--upload" }, Action::badArguments, 30.0, "", "unexpected argument '--upload'" },
        { { "--upload", "--", "--" }, Action::badArguments, 30.0, "", "unexpected argument '--'" },
        { { "--upload", "--ab" }, Action::badArguments, 30.0, "", "--upload and --ab cannot be combined: choose one" },
        { { "--list-ports", "--upload" }, Action::badArguments, 30.0, "", "--list-ports and --upload cannot be combined" },
        { { "--ab", "--ab", "--list-ports" }, Action::badArguments, 30.0, "", "--ab and --list-ports cannot be combined" },
        { { "--timeout", "5" }, Action::badArguments, 30.0, "", "--timeout applies only to --upload and --ab" },
        { { "--list-ports", "--timeout", "5" }, Action::badArguments, 30.0, "", "applies only" },
        { { "--upload", "--timeout" }, Action::badArguments, 30.0, "", "--timeout needs a value: a number of seconds" },
        { { "--upload", "--timeout=" }, Action::badArguments, 30.0, "", "--timeout needs a value" },
        { { "--upload", "--timeout", "--" }, Action::badArguments, 30.0, "", "--timeout needs a value" },
        { { "--upload", "--timeout", "0" }, Action::badArguments, 30.0, "", "not '0'" },
        { { "--upload", "--timeout", "-5" }, Action::badArguments, 30.0, "", "not '-5'" },
        { { "--upload", "--timeout", "-0.5" }, Action::badArguments, 30.0, "", "not '-0.5'" },
        { { "--upload", "--timeout=-1" }, Action::badArguments, 30.0, "", "not '-1'" },
        { { "--upload", "--timeout", "abc" }, Action::badArguments, 30.0, "", "not 'abc'" },
        { { "--upload", "--timeout", "1.2.3" }, Action::badArguments, 30.0, "", "not '1.2.3'" },
        { { "--upload", "--timeout", "." }, Action::badArguments, 30.0, "", "not '.'" },
        { { "--upload", "--timeout", "86401" }, Action::badArguments, 30.0, "", "not '86401'" },
        { { "--log" }, Action::badArguments, 30.0, "", "--log needs a value" },
        { { "--log", "--upload" }, Action::badArguments, 30.0, "", "--log needs a value" },
        { { "--port", "Amp" }, Action::badArguments, 30.0, "", "--port applies only to --upload, --ab and --list-ports" },
        { { "--upload", "--port" }, Action::badArguments, 30.0, "", "--port needs a value" },
        { { "--upload", "--port", "--ab" }, Action::badArguments, 30.0, "", "--port needs a value" },
    };

    for (const auto& c : cases)
    {
        // The string array takes an int count, hence the cast from size_t.
        const auto parsed = CommandLine::parse (juce::StringArray (c.arguments.data(), static_cast<int> (c.arguments.size())));
        const auto name = show (c.arguments);

        // The parser's own message is printed too, so a row refused by mistake shows why. A
        // failure here does not stop the loop: the other rows still run.
        EXPECT_EQ (c.action, parsed.action) << name << ": " << parsed.error;
        // The branch follows the expected action, not the parsed one. In refused rows the timeout,
        // log file and port are not compared, so their 30.0 and "" are only there to reach the
        // error field.
        if (c.action == Action::badArguments)
        {
            // A fragment is enough here: "not '0'" shows that the offending value is quoted back.
            // The test below compares whole messages.
            EXPECT_TRUE (parsed.error.contains (c.error)) << name << ": " << parsed.error;
        }
        else
        {
            // An accepted line must leave no message behind.
            EXPECT_TRUE (parsed.error.isEmpty()) << name;
            // Allows for a last-digit difference between a number read from text, such as 0.3, and
            // the literal in the row.
            EXPECT_DOUBLE_EQ (c.timeoutSeconds, parsed.timeoutSeconds) << name;
            // Compared as text, exactly as given: "-" stays "-" in the result, and "a b.log" keeps
            // its space.
            EXPECT_EQ (juce::String (c.logFile), parsed.logFile) << name;
            EXPECT_EQ (juce::String (c.portName), parsed.portName) << name;
        }
    }
}

// The whole message, for the mistakes people make: what was given and what
// is wanted, or which two options collide.
TEST (CommandLine, MessagesSayWhatIsWanted)
{
    const struct
    {
        std::vector<const char*> arguments;
        // Compared in full, so any change of wording must be made here as well. Colliding options
        // are named in the order given, and only the first two: "--list-ports --upload --ab"
        // reports --list-ports and --upload.
        const char* error;
    } cases[] = {
        { { "--upload", "--timeout", "-1" }, "--timeout takes a number of seconds above 0 and up to 86400, not '-1'" },
        { { "--ab", "--timeout", "0" }, "--timeout takes a number of seconds above 0 and up to 86400, not '0'" },
        { { "--upload", "--timeout=abc" }, "--timeout takes a number of seconds above 0 and up to 86400, not 'abc'" },
        { { "--upload", "--timeout", "86400.5" }, "--timeout takes a number of seconds above 0 and up to 86400, not '86400.5'" },
        { { "--upload", "--timeout" }, "--timeout needs a value: a number of seconds above 0 and up to 86400" },
        { { "--upload", "--log" }, "--log needs a value: a file name, or - for standard output" },
        { { "--upload", "--ab" }, "--upload and --ab cannot be combined: choose one" },
        { { "--ab", "--list-ports" }, "--ab and --list-ports cannot be combined: choose one" },
        { { "--list-ports", "--upload", "--ab" }, "--list-ports and --upload cannot be combined: choose one" },
        { { "--upload", "--", "x" }, "unexpected argument 'x'" },
        { { "--version=2" }, "--version takes no value" },
        { { "--ab", "--port", "Amp", "--timeout", "5", "--log" }, "--log needs a value: a file name, or - for standard output" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = CommandLine::parse (juce::StringArray (c.arguments.data(), static_cast<int> (c.arguments.size())));
        // Every row here is a refusal. A row that parses would fail on this line and on the
        // message below.
        EXPECT_EQ (Action::badArguments, parsed.action) << show (c.arguments);
        EXPECT_EQ (juce::String (c.error), parsed.error) << show (c.arguments);
    }
}
