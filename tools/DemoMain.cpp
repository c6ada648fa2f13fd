// Voxmark Updater demo - the application's window on a simulated MIDI system,
// where a virtual amplifier (model 0x74, software number 2000) plugs in about
// a second after start. Its options set up what support and screenshots need
// to show: an old software number, no MIDI system, a port held by another
// program, an amplifier that does not answer.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "link/SysexFrame.h"
#include "sim/SimulatedMidiSystem.h"
#include "sim/VirtualAmplifier.h"

#include <cstdio>
#include <optional>

namespace
{
    constexpr const char* programName = "voxmark-updater-demo";
    // The one name for both the held port and the amplifier's own port: --held works on the
    // amplifier only because both places use this constant.
    constexpr const char* portName = "RX370 USB MIDI";

    // The defaults are a run without arguments. The parser fills a fresh record, and main copies
    // it to the shared one only once the whole line was accepted.
    struct DemoOptions
    {
        int softwareNumber = 2000;
        double plugAfterSeconds = 1.0;
        // Counted from the plugging in, not from the start: --plug-after 2 --unplug-after 5
        // unplugs about 7 s after the start.
        double unplugAfterSeconds = -1.0;   // negative: stays plugged in
        bool noMidi = false;
        bool held = false;
        bool silentAfterUpload = false;
        bool noToggleAnswer = false;
        juce::String logFile;
        bool help = false;
        bool version = false;
    };

    // Read once in main, before the application object exists.
    DemoOptions demoOptions;

    // One row serves both the parser and the option list of --help, so a new row reaches both. The
    // summary in printUsage is separate text and has to be extended by hand.
    struct Option
    {
        const char* name;
        const char* value;   // nullptr: takes none
        const char* help;
        // Takes the value (empty without one); false when it is not valid.
        bool (*apply) (DemoOptions&, const juce::String&);
    };

    bool readSeconds (const juce::String& text, double& seconds)
    {
        // Digits and at most one point, so a sign or an exponent is refused and the negative
        // "stays plugged in" cannot be typed. "1.2.3" has its first point at 1 and its last at 3
        // and fails; without a point both searches give -1 and match.
        if (! text.containsOnly ("0123456789.") || text.isEmpty() || text.indexOfChar ('.') != text.lastIndexOfChar ('.')
            || text == ".")
            return false;
        // Stored before the upper limit is checked: "4000" returns false with the value already
        // written, which does no harm because the parser then drops its record.
        seconds = text.getDoubleValue();
        return seconds <= 3600.0;
    }

    // The functions capture nothing, as a plain function pointer requires. A flag's function
    // returns the value of its assignment, true, and so sets the flag and accepts it in one
    // expression.
    const Option options[] = {
        { "--help", nullptr, "show this help and exit",
          [] (DemoOptions& o, const juce::String&) { return o.help = true; } },
        { "--version", nullptr, "show the version and exit",
          [] (DemoOptions& o, const juce::String&) { return o.version = true; } },
        { "--software", "N", "the amplifier's software number (default 2000; below 1950\n"
                             "                          the update notice shows)",
          [] (DemoOptions& o, const juce::String& v)
          {
              // At most five digits pass, so the largest number accepted is 99999.
              o.softwareNumber = v.getIntValue();
              return v.containsOnly ("0123456789") && v.isNotEmpty() && v.length() <= 5;
          } },
        { "--plug-after", "SECONDS", "plug the amplifier in that long after the start (default 1)",
          [] (DemoOptions& o, const juce::String& v) { return readSeconds (v, o.plugAfterSeconds); } },
        { "--unplug-after", "SECONDS", "unplug it that long after it was plugged in",
          [] (DemoOptions& o, const juce::String& v) { return readSeconds (v, o.unplugAfterSeconds); } },
        { "--no-midi", nullptr, "no MIDI system (as without the ALSA sequencer)",
          [] (DemoOptions& o, const juce::String&) { return o.noMidi = true; } },
        { "--held", nullptr, "the amplifier's port is held by another program",
          [] (DemoOptions& o, const juce::String&) { return o.held = true; } },
        { "--silent-after-upload", nullptr, "the amplifier does not confirm the upload",
          [] (DemoOptions& o, const juce::String&) { return o.silentAfterUpload = true; } },
        { "--no-toggle-answer", nullptr, "the amplifier does not answer A / B",
          [] (DemoOptions& o, const juce::String&) { return o.noToggleAnswer = true; } },
        { "--log", "FILE", "write the support log to FILE (- for standard output)",
          [] (DemoOptions& o, const juce::String& v) { o.logFile = v; return v.isNotEmpty(); } },
    };

    void printUsage (FILE* out)
    {
        std::fprintf (out, "Usage: %s [--software N] [--plug-after SECONDS] [--unplug-after SECONDS]\n"
                           "       [--no-midi] [--held] [--silent-after-upload] [--no-toggle-answer] [--log FILE]\n",
                      programName);
    }

    void printHelp()
    {
        printUsage (stdout);
        std::puts ("\nThe Voxmark Updater window on a simulated MIDI system, where a virtual\n"
                   "amplifier (model 0x74) plugs in. Nothing leaves the process.\n\nOptions:");
        for (const auto& option : options)
        {
            // The column is 22 wide, exactly "--unplug-after SECONDS". Help text therefore starts
            // at column 2 + 22 + 2 = 26, and the second line of the --software text is indented to
            // match.
            const auto left = juce::String (option.name) + (option.value != nullptr ? juce::String (" ") + option.value : "");
            std::printf ("  %-22s  %s\n", left.toRawUTF8(), option.help);
        }
    }

    // The options, or the message for a line that is not valid.
    std::optional<DemoOptions> parse (const juce::StringArray& arguments, juce::String& problem)
    {
        // Later arguments overwrite earlier ones, so a repeated option keeps its last value.
        // --help does not end the loop: a bad option after it is still reported.
        DemoOptions parsed;
        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];
            const Option* found = nullptr;
            for (const auto& option : options)
                if (argument == option.name)
                    found = &option;

            if (found == nullptr)
            {
                problem = "unknown option " + argument.quoted();
                return {};
            }

            juce::String value;
            if (found->value != nullptr)
            {
                // Steps onto the value, which the loop then does not see as an option. Whatever
                // follows is taken, so "--log --held" logs to a file named --held and holds no
                // port.
                if (++i >= arguments.size())
                {
                    problem = juce::String (found->name) + " needs " + found->value;
                    return {};
                }
                value = arguments[i];
            }
            // Only options with a value can fail here, which is why the message can name
            // found->value.
            if (! found->apply (parsed, value))
            {
                problem = "not a valid " + juce::String (found->value) + " for " + found->name + ": " + value.quoted();
                return {};
            }
        }
        return parsed;
    }

    // A simulated MIDI system with an amplifier that plugs itself in, and
    // out again when asked to.
    class DemoMidiSystem final : public SimulatedMidiSystem,
                                 private juce::Timer
    {
    public:
        explicit DemoMidiSystem (const DemoOptions& o)
            : options (o)
        {
            setRecordEvents (false);
            amplifier.setRecordReceived (false);

            if (options.noMidi)
                setUnavailable ("/dev/snd/seq is missing");
            if (options.held)
                holdPort (portName, "the device is in use by another program");
            // Silent after the preset also leaves A / B unanswered.
            if (options.silentAfterUpload)
                amplifier.setSilentAfter (SysexFrame::cmdPresetMessage);
            else if (options.noToggleAnswer)
                amplifier.setSilentAfter (SysexFrame::cmdAbToggle);

            // Started last, so the system and the amplifier are fully set up before the first
            // callback.
            startTimer (toMs (options.plugAfterSeconds));
        }

    private:
        // "--plug-after 0" becomes 1 ms, and the longest accepted time, 3600 s, becomes 3600000
        // ms, well within an int.
        static int toMs (double seconds) { return juce::jmax (1, juce::roundToInt (seconds * 1000.0)); }

        void timerCallback() override
        {
            // A JUCE timer repeats until stopped. Without this the next tick would unplug an
            // amplifier that is meant to stay.
            stopTimer();
            if (! amplifier.isPlugged())
            {
                amplifier.plug();
                if (options.unplugAfterSeconds >= 0.0)
                    startTimer (toMs (options.unplugAfterSeconds));
            }
            else
            {
                // No timer is started again, so the amplifier stays unplugged for the rest of the
                // run.
                amplifier.unplug();
            }
        }

        // Must stay declared before the amplifier, whose initialiser reads the software number
        // from it. Inside this class the name hides the option table.
        const DemoOptions options;
        // Unplugged by its destructor, before the system it is plugged into ends.
        VirtualAmplifier amplifier { *this, 0x74, options.softwareNumber, portName };
    };
}

class DemoApplication final : public Application
{
public:
    const juce::String getApplicationName() override { return "Voxmark Updater Demo"; }

protected:
    std::unique_ptr<MidiPortSystem> createPortSystem() override
    {
        // The plug-in delay runs from this call, since the constructor starts the timer.
        return std::make_unique<DemoMidiSystem> (demoOptions);
    }

    juce::String getTitleSuffix() const override { return "(Demo)"; }
    juce::String getLogFile() const override { return demoOptions.logFile; }
};

// Defines juce_CreateApplication but no entry point, which leaves room for the one below.
JUCE_CREATE_APPLICATION_DEFINE (DemoApplication)

// START_JUCE_APPLICATION's entry, with the demo's options read first: --help,
// --version and a bad option need no display and open no window.
extern "C" JUCE_MAIN_FUNCTION
{
   #if JUCE_WINDOWS
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
   #else
    // Skips the program's own name: argc 3 gives two strings.
    const juce::StringArray arguments (const_cast<const char* const*> (argv + 1), argc - 1);
   #endif

    juce::String problem;
    const auto parsed = parse (arguments, problem);
    if (! parsed)
    {
        std::fprintf (stderr, "%s: %s\n", programName, problem.toRawUTF8());
        printUsage (stderr);
        return 2;
    }
    // Tested before the version, so help wins when both are given.
    if (parsed->help)
    {
        printHelp();
        return 0;
    }
    if (parsed->version)
    {
        std::printf ("Voxmark Updater Demo %s\n", JUCE_APPLICATION_VERSION_STRING);
        return 0;
    }

    // Has to come before JUCE's main, which creates the application whose overrides read these
    // options.
    demoOptions = *parsed;
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
