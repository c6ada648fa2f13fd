// SPDX-License-Identifier: GPL-3.0-or-later
// --help against what the documents say of it: the manual page's options and
// exit statuses, the README's transcripts and the Windows console check's
// expectations, read from the source tree (VOXMARK_SOURCE_DIR).
#include "app/CommandLine.h"
#include "app/CommandLineApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#if ! JUCE_WINDOWS
namespace
{
    juce::StringArray linesOf (const juce::String& relativePath)
    {
        const auto file = juce::File (VOXMARK_SOURCE_DIR).getChildFile (relativePath);
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        return lines;
    }

    juce::StringArray linesOf (const std::ostringstream& stream)
    {
        juce::StringArray lines;
        lines.addLines (juce::String (stream.str()).trimEnd());
        return lines;
    }

    // A section of the manual page: the lines after ".SH NAME" up to the next ".SH".
    juce::StringArray manSection (const juce::StringArray& page, const juce::String& name)
    {
        juce::StringArray section;
        bool in = false;
        for (const auto& line : page)
        {
            if (line.startsWith (".SH "))
                in = line.substring (4).unquoted() == name;
            else if (in)
                section.add (line);
        }
        return section;
    }

    // The text of a troff font line: ".BR \-h ", " \-\-help" is "-h, --help".
    juce::String manText (const juce::String& line)
    {
        juce::String text;
        auto rest = line.fromFirstOccurrenceOf (" ", false, false).trim();
        while (rest.isNotEmpty())
        {
            if (rest.startsWithChar ('"'))
            {
                text << rest.substring (1).upToFirstOccurrenceOf ("\"", false, false);
                rest = rest.substring (1).fromFirstOccurrenceOf ("\"", false, false).trimStart();
            }
            else
            {
                text << rest.upToFirstOccurrenceOf (" ", false, false);
                rest = rest.fromFirstOccurrenceOf (" ", false, false).trimStart();
            }
        }
        return text.replace ("\\-", "-");
    }

    // The tags of a section's ".TP" paragraphs.
    juce::StringArray manTags (const juce::StringArray& section)
    {
        juce::StringArray tags;
        for (int i = 0; i + 1 < section.size(); ++i)
            if (section[i] == ".TP")
                tags.add (manText (section[i + 1]));
        return tags;
    }

    juce::StringArray sorted (juce::StringArray a)
    {
        a.sort (false);
        return a;
    }

    CommandLine parseWords (const juce::String& line)
    {
        juce::StringArray words;
        words.addTokens (line, " ", "");
        words.removeEmptyStrings();
        return CommandLine::parse (words);
    }
}

TEST (CommandLineDocs, TheManualPageHasEveryOptionAndExitStatus)
{
    const auto page = linesOf ("resources/voxmark-updater.1");
    ASSERT_GT (page.size(), 0) << "no manual page";

    // The manual writes value names in lower case (.BI \-\-log " file").
    juce::StringArray expected;
    for (const auto& o : CommandLine::getOptions())
    {
        auto synopsis = o.getSynopsis();
        if (o.valueName != nullptr)
            synopsis = synopsis.replace (o.valueName, juce::String (o.valueName).toLowerCase());
        expected.add (synopsis);
    }
    EXPECT_EQ (sorted (expected).joinIntoString (" | "), sorted (manTags (manSection (page, "OPTIONS"))).joinIntoString (" | "));

    // Each option is in the synopsis (.OP \-\-timeout seconds), but for -h.
    const auto synopsis = manSection (page, "SYNOPSIS").joinIntoString (" ").replace ("\\-", "-");
    for (const auto& o : CommandLine::getOptions())
    {
        const auto inSynopsis = juce::String (o.name)
                              + (o.valueName != nullptr ? " " + juce::String (o.valueName).toLowerCase() : juce::String());
        EXPECT_TRUE (synopsis.contains (inSynopsis + " ") || synopsis.endsWith (inSynopsis)) << inSynopsis;
    }

    juce::StringArray codes;
    for (const auto& s : CommandLine::getExitStatuses())
        codes.add (juce::String (s.code));
    EXPECT_EQ (codes.joinIntoString (" "), manTags (manSection (page, "EXIT STATUS")).joinIntoString (" "));
}

// Every command of the README's transcripts that the program answers without
// running (help, version, bad arguments) shows what it prints, and the exit
// status where the transcript echoes it.
TEST (CommandLineDocs, TheReadmeTranscriptsAreWhatTheProgramPrints)
{
    const auto readme = linesOf ("README.md");
    const juce::String prompt = "$ " + juce::String (CommandLine::programName) + " ";
    const juce::String echo = "; echo \"exit status $?\"";

    int compared = 0;
    bool helpShown = false;
    for (int i = 0; i < readme.size(); ++i)
    {
        if (! readme[i].startsWith (prompt))
            continue;
        const auto line = readme[i].substring (prompt.length());
        const auto commandLine = parseWords (line.upToFirstOccurrenceOf (";", false, false));
        std::ostringstream out, err;
        const auto code = CommandLineApp::answer (commandLine, out, err);
        if (! code.has_value())
            continue;

        juce::StringArray expected = linesOf (out);
        expected.addArray (linesOf (err));
        if (line.endsWith (echo))
            expected.add ("exit status " + juce::String (*code));

        juce::StringArray shown;
        for (int j = i + 1; j < readme.size() && ! readme[j].startsWith ("$ ") && ! readme[j].startsWith ("```"); ++j)
            shown.add (readme[j]);
        EXPECT_EQ (expected.joinIntoString ("\n"), shown.joinIntoString ("\n")) << readme[i];
        ++compared;
        helpShown = helpShown || commandLine.action == CommandLine::Action::help;
    }
    EXPECT_TRUE (helpShown) << "the README has no transcript of --help";
    EXPECT_GE (compared, 2) << "the README has no transcript of a bad option";
}

// The Windows console check's cases that the program answers without running:
// their exit codes and the lines they expect on stdout and on stderr.
TEST (CommandLineDocs, TheWindowsConsoleCheckExpectsWhatTheProgramPrints)
{
    const auto script = linesOf ("tests/windows/console-check.sh");
    const auto start = script.indexOf ("cases=(");
    ASSERT_GE (start, 0) << "no cases in the console check";

    int compared = 0;
    for (int i = start + 1; i < script.size() && script[i].trim() != ")"; ++i)
    {
        juce::StringArray fields;
        fields.addTokens (script[i].trim().unquoted(), ";", "");
        ASSERT_EQ (5, fields.size()) << script[i];
        const auto commandLine = parseWords (fields[1]);
        std::ostringstream out, err;
        const auto code = CommandLineApp::answer (commandLine, out, err);
        if (! code.has_value())
            continue;

        EXPECT_EQ (fields[2], juce::String (*code)) << script[i];
        if (fields[3].isNotEmpty())
        {
            EXPECT_TRUE (linesOf (out).contains (fields[3])) << script[i] << "\nprints:\n" << out.str();
        }
        if (fields[4] == "-")
        {
            EXPECT_EQ ("", err.str()) << script[i];
        }
        else
        {
            EXPECT_TRUE (linesOf (err).contains (fields[4])) << script[i] << "\nprints:\n" << err.str();
        }
        ++compared;
    }
    EXPECT_GE (compared, 3) << "no --help, --version or bad option in the console check";
}
#endif
