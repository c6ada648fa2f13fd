// Voxmark Updater - a virtual amplifier on the ALSA sequencer.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A sequencer client with one readable, writable port that behaves like the
// amplifier: it answers a software-number request addressed to its model and
// takes preset messages, upload frames and the A/B toggle without answering.
// Every complete system-exclusive message it receives can be written to a log
// as "t_ms HEXBYTES events": the time the sequencer delivered its first byte
// (milliseconds since the client started), the message, and the number of
// sequencer events it came in.
//
// With --raw it is instead the device behind a raw MIDI port (one of a
// VirMIDI card): programs reach it through that port's sequencer client, as
// they reach a USB amplifier through its driver's, and it has no client of its
// own. Its "events" are then the reads a message came in. With --hex-input
// it takes what the device received from standard input as hexadecimal text,
// as `amidi -d` on the same device prints it (amidi then holds the device's
// input, and records what arrived), and opens only the device's output.

#include "link/SysexFrame.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr const char* defaultName = "RX370 Virtual Amp";
    // Upper bound for one joined message, 65536 bytes. A sender that starts a message and never
    // sends F7 can't make its Assembly grow past this.
    constexpr size_t maxMessageSize = 64 * 1024;

    // Written by the signal handler and read by the loop in run(). A volatile sig_atomic_t is what
    // a handler may portably write, so the handler does nothing else and all cleanup happens on
    // the normal return path.
    volatile std::sig_atomic_t stopRequested = 0;

    void onStopSignal (int) { stopRequested = 1; }

    // Filled by parseOptions() before the amplifier exists and not changed afterwards. Amplifier
    // keeps a reference to it, so it has to outlive the amplifier.
    struct Options
    {
        unsigned char model = 0x74;
        uint32_t swNumber = 2000;
        std::string name = defaultName;
        std::string logPath;
        std::string rawDevice;   // empty: a sequencer client
        bool hexInput = false;   // the raw device's input as hex text on stdin
        unsigned long latencyMs = 0;
        bool busy = false;               // one request after the other
        bool silentAfterPreset = false;  // no answer to a request that comes after a preset
        bool print = false;
        bool verbose = false;
    };

    // The caller picks the stream: stderr after a bad command line, stdout when help was asked
    // for, so that help can be piped.
    void usage (FILE* out)
    {
        std::fprintf (out,
            "Usage: voxmark-virtual-amp [options]\n"
            "A virtual amplifier on the ALSA sequencer, for trying the updater without one.\n"
            "\n"
            "  --model ID     model identifier, 0x01..0x7F (default 0x74)\n"
            "  --sw N         software number it reports (default 2000)\n"
            "  --name NAME    client and port name (default \"%s\")\n"
            "  --latency MS   answer a request MS milliseconds after it came (default 0)\n"
            "  --busy         with --latency: answer one request after the other, each MS\n"
            "                 milliseconds after the previous answer if that is later\n"
            "  --silent-after-preset  answer no request that comes after a preset message\n"
            "  --raw DEVICE   be the device behind the raw MIDI port DEVICE (e.g. hw:1,0 of a\n"
            "                 VirMIDI card) instead of a sequencer client of its own\n"
            "  --hex-input    with --raw: read what DEVICE received from standard input, as\n"
            "                 hex text (amidi -d -p DEVICE | ...), and open only its output;\n"
            "                 stops at the end of the input\n"
            "  --log FILE     append each received message to FILE as \"t_ms HEX events\"\n"
            "  --print        print each received message on stdout, in the same form\n"
            "  --verbose      --print, and say what the amplifier does with each message\n"
            "  --help         show this text\n"
            "\n"
            "Stops on SIGINT, SIGTERM or SIGHUP.\n", defaultName);
    }

    // Writes `value` only on success, so callers can chain it with && and use the number at once.
    // Base 0 lets the prefix decide: "0x74" and "116" both give 116. A null text means the option
    // was the last argument and has no value.
    bool parseNumber (const char* text, int base, unsigned long max, unsigned long& value)
    {
        // strtoul accepts a minus sign and wraps the result round to a large positive number, so a
        // leading one is refused before the conversion.
        if (text == nullptr || *text == '\0' || *text == '-')
            return false;
        // strtoul reports overflow through errno but does not clear it on success, so a stale
        // error from an earlier call would otherwise reject a good number.
        errno = 0;
        char* end = nullptr;
        const unsigned long v = std::strtoul (text, &end, base);
        // `end` at the start means no digits were found; `end` short of the terminator means
        // trailing text, as in "12x". The range check comes last, on a number known to be whole.
        if (errno != 0 || end == text || *end != '\0' || v > max)
            return false;
        value = v;
        return true;
    }

    // Returns 0 to go on, 1 for a usage error, 2 after --help.
    int parseOptions (int argc, char** argv, Options& options)
    {
        // `value` only peeks at the next argument; a branch that uses it steps over it with ++i. A
        // bad value makes its branch's condition false, so the argument falls through to the final
        // else, and unknown options and bad values share one message.
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            unsigned long number = 0;

            // Takes effect at once, so arguments after it are not checked, while a bad argument
            // before it has already ended the parse with 1.
            if (arg == "--help" || arg == "-h")
                return 2;
            if (arg == "--print")
                options.print = true;
            else if (arg == "--verbose")
                options.print = options.verbose = true;
            else if (arg == "--model" && parseNumber (value, 0, 0x7F, number) && number != 0)
                options.model = static_cast<unsigned char> (number), ++i;
            else if (arg == "--sw" && parseNumber (value, 10, 0xFFFFFFFFul, number))
                options.swNumber = static_cast<uint32_t> (number), ++i;
            else if (arg == "--name" && value != nullptr && *value != '\0')
                options.name = value, ++i;
            else if (arg == "--latency" && parseNumber (value, 10, 60000, number))
                options.latencyMs = number, ++i;
            else if (arg == "--busy")
                options.busy = true;
            else if (arg == "--silent-after-preset")
                options.silentAfterPreset = true;
            else if (arg == "--log" && value != nullptr && *value != '\0')
                options.logPath = value, ++i;
            else if (arg == "--raw" && value != nullptr && *value != '\0')
                options.rawDevice = value, ++i;
            else if (arg == "--hex-input")
                options.hexInput = true;
            else
            {
                std::fprintf (stderr, "voxmark-virtual-amp: bad option or value: %s%s%s\n",
                              arg.c_str(), value != nullptr ? " " : "", value != nullptr ? value : "");
                return 1;
            }
        }
        // Tested after the loop, so --hex-input may stand before or after --raw.
        if (options.hexInput && options.rawDevice.empty())
        {
            std::fprintf (stderr, "voxmark-virtual-amp: --hex-input needs --raw\n");
            return 1;
        }
        return 0;
    }

    // Milliseconds on a clock that does not jump when the system time is set. Both reply deadlines
    // and the fallback message times are taken from it, so they can be compared and subtracted.
    // For example, 5 s and 250000000 ns give 5250.0.
    double monotonicMs()
    {
        timespec ts {};
        clock_gettime (CLOCK_MONOTONIC, &ts);
        return static_cast<double> (ts.tv_sec) * 1000.0 + static_cast<double> (ts.tv_nsec) / 1.0e6;
    }

    // Sysex arrives in one event or in several (a port fed from raw MIDI
    // passes it on in pieces of at most 256 bytes). Pieces are joined per
    // sender; a new F0 drops an unfinished message.
    struct Assembly
    {
        // Starts with F0 whenever the entry is in `pending`, because handleSysexPiece() creates an
        // entry only for a piece that starts with F0.
        std::vector<unsigned char> bytes;
        double firstMs = 0.0;
        // How many pieces were joined; it becomes the last field of the log line.
        int events = 0;
    };

    // Call open() once and, if it succeeds, run(). Whatever the source, input is cut into pieces,
    // joined by handleSysexPiece(), and passed whole to handleMessage(), which calls reply() at
    // once or puts a deadline in `dueReplies` for run() to serve. It all happens on one thread, so
    // the shared members need no locks.
    class Amplifier
    {
    public:
        explicit Amplifier (const Options& o) : options (o) {}

        // Each handle is null until it is opened, and open() and openRaw() set it back to null on
        // failure, so this also cleans up after an open that stopped half way.
        ~Amplifier()
        {
            if (seq != nullptr)
                snd_seq_close (seq);
            if (rawIn != nullptr)
                snd_rawmidi_close (rawIn);
            if (rawOut != nullptr)
                snd_rawmidi_close (rawOut);
            if (log != nullptr)
                std::fclose (log);
        }

        bool open()
        {
            if (! options.logPath.empty())
            {
                // Opened before any MIDI port, so a bad path fails before other programs can see a
                // client. Append mode keeps the lines of earlier runs, but the times in them start
                // again near zero with each run.
                log = std::fopen (options.logPath.c_str(), "a");
                if (log == nullptr)
                {
                    std::fprintf (stderr, "voxmark-virtual-amp: cannot open %s: %s\n",
                                  options.logPath.c_str(), std::strerror (errno));
                    return false;
                }
            }

            if (! options.rawDevice.empty())
                return openRaw();

            // Non-blocking mode is needed by readEvents(), which reads until it gets -EAGAIN. A
            // blocking handle would wait inside that read, and due replies and stop signals would
            // not be served.
            int err = snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
            if (err < 0)
            {
                seq = nullptr;
                std::fprintf (stderr, "voxmark-virtual-amp: cannot open the ALSA sequencer: %s"
                                      " (is the snd-seq kernel module loaded?)\n", snd_strerror (err));
                return false;
            }

            snd_seq_set_client_name (seq, options.name.c_str());
            // Room for long messages: the kernel and library buffers.
            snd_seq_set_client_pool_input (seq, 2000);
            snd_seq_set_input_buffer_size (seq, 256 * 1024);

            // A running queue stamps each event with the time it was delivered
            // to the port, however late this process reads it.
            queue = snd_seq_alloc_named_queue (seq, "timestamps");

            snd_seq_port_info_t* info = nullptr;
            snd_seq_port_info_alloca (&info);
            snd_seq_port_info_set_name (info, options.name.c_str());
            // READ with SUBS_READ lets other programs subscribe to the replies, and WRITE with
            // SUBS_WRITE lets them connect their output to this port. reply() sends to
            // subscribers, so without SUBS_READ no program could connect to hear it.
            snd_seq_port_info_set_capability (info, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                  | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                                                  | SND_SEQ_PORT_CAP_DUPLEX);
            snd_seq_port_info_set_type (info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
            snd_seq_port_info_set_midi_channels (info, 16);
            // Having no queue is not an error: the port is made without time stamps, and eventMs()
            // falls back to this process's own clock.
            if (queue >= 0)
            {
                // Stamps are asked for in real time, not ticks, because eventMs() reads seconds
                // and nanoseconds.
                snd_seq_port_info_set_timestamping (info, 1);
                snd_seq_port_info_set_timestamp_real (info, 1);
                snd_seq_port_info_set_timestamp_queue (info, queue);
            }

            err = snd_seq_create_port (seq, info);
            if (err < 0)
            {
                std::fprintf (stderr, "voxmark-virtual-amp: cannot create the port: %s\n", snd_strerror (err));
                return false;
            }
            // The sequencer assigns the port number while creating the port and returns it in
            // `info`. reply() needs it as the source address.
            port = snd_seq_port_info_get_port (info);

            if (queue >= 0)
            {
                // The start command is only put in the output buffer; the drain sends it. Until
                // then the queue stands still and its stamps would not advance.
                snd_seq_start_queue (seq, queue, nullptr);
                snd_seq_drain_output (seq);
            }
            // Taken right after the queue starts, so that queue stamps and the fallback times
            // count from nearly the same moment.
            startMs = monotonicMs();

            if (options.verbose)
                say ("port %d:%d \"%s\", model 0x%02X, software number %lu%s",
                     snd_seq_client_id (seq), port, options.name.c_str(), options.model,
                     static_cast<unsigned long> (options.swNumber),
                     queue >= 0 ? "" : " (no queue: times are this process's)");
            return true;
        }

        bool openRaw()
        {
            // A null input pointer makes ALSA open the output alone, leaving the device's input
            // free for amidi. `rawIn` then stays null, which is why run() looks at hexInput before
            // it looks at `rawIn`.
            const int err = snd_rawmidi_open (options.hexInput ? nullptr : &rawIn, &rawOut, options.rawDevice.c_str(),
                                              SND_RAWMIDI_NONBLOCK);
            if (err < 0)
            {
                rawIn = rawOut = nullptr;
                std::fprintf (stderr, "voxmark-virtual-amp: cannot open the raw MIDI port %s: %s\n",
                              options.rawDevice.c_str(), snd_strerror (err));
                return false;
            }
            startMs = monotonicMs();
            if (options.verbose)
                say ("behind raw MIDI port %s%s, model 0x%02X, software number %lu", options.rawDevice.c_str(),
                     options.hexInput ? " (its input as hex on stdin)" : "", options.model,
                     static_cast<unsigned long> (options.swNumber));
            return true;
        }

        // Runs until a stop signal. The signals are blocked except inside ppoll.
        int run (const sigset_t& waitMask)
        {
            std::vector<pollfd> fds;
            if (options.hexInput)
            {
                fds.push_back ({ STDIN_FILENO, POLLIN, 0 });
            }
            else if (rawIn != nullptr)
            {
                const int count = snd_rawmidi_poll_descriptors_count (rawIn);
                fds.resize (static_cast<size_t> (count > 0 ? count : 1));
                snd_rawmidi_poll_descriptors (rawIn, fds.data(), static_cast<unsigned int> (fds.size()));
            }
            else
            {
                // The library says how many descriptors to watch and fills them in. run() does not
                // look at which one became ready, since readEvents() simply reads until nothing is
                // left.
                const int count = snd_seq_poll_descriptors_count (seq, POLLIN);
                fds.resize (static_cast<size_t> (count > 0 ? count : 1));
                snd_seq_poll_descriptors (seq, fds.data(), static_cast<unsigned int> (fds.size()), POLLIN);
            }

            while (! stopRequested)
            {
                // Delayed replies set the longest wait.
                timespec timeout {};
                // A null timeout lets ppoll wait without limit, which is right when no reply is
                // due: only input or a signal can give the loop work.
                timespec* wait = nullptr;
                if (! dueReplies.empty())
                {
                    // A deadline may have passed while input was handled, and ppoll rejects a
                    // negative timeout, hence the floor of zero. For a wait of 1500.25 ms the next
                    // lines give 1 s and 500250000 ns.
                    const double ms = std::max (0.0, dueReplies.front() - monotonicMs());
                    timeout.tv_sec = static_cast<time_t> (ms / 1000.0);
                    timeout.tv_nsec = static_cast<long> ((ms - static_cast<double> (timeout.tv_sec) * 1000.0) * 1.0e6);
                    wait = &timeout;
                }

                // ppoll swaps in `waitMask` and starts waiting in one step. A stop signal that
                // came earlier is still pending and interrupts it at once with EINTR; the loop
                // then tests stopRequested again.
                const int ready = ppoll (fds.data(), fds.size(), wait, &waitMask);
                if (ready < 0)
                {
                    if (errno == EINTR)
                        continue;
                    std::fprintf (stderr, "voxmark-virtual-amp: poll: %s\n", std::strerror (errno));
                    return 1;
                }
                if (ready > 0)
                {
                    if (options.hexInput)
                    {
                        // The end of standard input ends the run with status 0, as a stop signal
                        // does. Replies still waiting in `dueReplies` are not sent in either case.
                        if (! readHexInput())
                            break;
                    }
                    else if (rawIn != nullptr)
                        readRaw();
                    else
                        readEvents();
                }

                // Runs after input as well as after a timeout, so a steady stream of messages
                // can't hold replies back. It is a loop because several may have come due
                // together. Looking only at the front is enough, as the deadlines are in ascending
                // order.
                while (! dueReplies.empty() && dueReplies.front() <= monotonicMs())
                {
                    dueReplies.pop_front();
                    reply();
                }
            }

            if (options.verbose)
                say ("stopping");
            return 0;
        }

    private:
        // The hidden `this` counts as argument 1, so the format string is 2 and the values start
        // at 3. This lets the compiler check calls as it checks printf.
        __attribute__ ((format (printf, 2, 3)))
        void say (const char* format, ...)
        {
            std::va_list args;
            va_start (args, format);
            std::fputs ("[amp] ", stdout);
            std::vprintf (format, args);
            std::fputs ("\n", stdout);
            std::fflush (stdout);
            va_end (args);
        }

        // Uses the stamp only if there is a queue and the event carries real time, and otherwise
        // the moment of reading, which can be later than the delivery. Both are milliseconds since
        // about the start of the client.
        double eventMs (const snd_seq_event_t& ev) const
        {
            if (queue >= 0 && (ev.flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL)
                return static_cast<double> (ev.time.time.tv_sec) * 1000.0
                     + static_cast<double> (ev.time.time.tv_nsec) / 1.0e6;
            return monotonicMs() - startMs;
        }

        // Must read until -EAGAIN. The library fetches several events at once into its own buffer,
        // and poll would not report the ones left there.
        void readEvents()
        {
            for (;;)
            {
                snd_seq_event_t* ev = nullptr;
                const int err = snd_seq_event_input (seq, &ev);

                if (err == -EAGAIN)
                    return;
                if (err == -ENOSPC)
                {
                    // The kernel dropped events: partial messages are lost.
                    if (options.verbose)
                        say ("input overrun, unfinished messages dropped");
                    // Joining a later piece to one from before the gap would make a message with a
                    // hole in it. With the entries gone, further pieces of a broken message are
                    // ignored until the next F0.
                    pending.clear();
                    continue;
                }
                if (err < 0 || ev == nullptr)
                    return;

                handleEvent (*ev);
            }
        }

        void handleEvent (const snd_seq_event_t& ev)
        {
            switch (ev.type)
            {
                case SND_SEQ_EVENT_SYSEX:
                    // The bytes lie outside the event, in memory the library reuses, and
                    // handleSysexPiece() copies them before the next read. The key is unique per
                    // sender because ports are below 256: client 128, port 1 gives 32769.
                    handleSysexPiece (static_cast<const unsigned char*> (ev.data.ext.ptr), ev.data.ext.len,
                                      ev.source.client * 256 + ev.source.port, eventMs (ev));
                    break;
                case SND_SEQ_EVENT_PORT_SUBSCRIBED:
                case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
                    if (options.verbose)
                        say ("%s %d:%d -> %d:%d",
                             ev.type == SND_SEQ_EVENT_PORT_SUBSCRIBED ? "connected" : "disconnected",
                             ev.data.connect.sender.client, ev.data.connect.sender.port,
                             ev.data.connect.dest.client, ev.data.connect.dest.port);
                    break;
                default:
                    break;
            }
        }

        // Raw bytes, in pieces that end at F7 or before an F0: messages are
        // cut apart as the sequencer cuts them into events.
        void readRaw()
        {
            unsigned char buffer[1024];
            for (;;)
            {
                // Zero or a negative result, including -EAGAIN once the device is empty, goes back
                // to ppoll. A message longer than the buffer comes in several reads and is joined
                // later, each read counting as one event.
                const ssize_t n = snd_rawmidi_read (rawIn, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                takeRawBytes (buffer, static_cast<size_t> (n));
            }
        }

        // Cuts at F0 and F7 and passes each piece on under key 0, as there is just one sender. F0
        // 01 F7 F0 02 gives the pieces F0 01 F7 and F0 02, the second waiting in `pending` for its
        // end. Pieces from one call share one time.
        void takeRawBytes (const unsigned char* buffer, size_t n)
        {
            const double ms = monotonicMs() - startMs;
            size_t begin = 0;
            for (size_t i = 0; i < n; ++i)
            {
                // An F0 in the middle of a piece means the message before it was never finished.
                // That part is handed over first, and the new F0 then makes handleSysexPiece()
                // drop it. The test i > begin avoids an empty piece when F0 comes first.
                if (buffer[i] == SysexFrame::start && i > begin)
                {
                    handleSysexPiece (buffer + begin, i - begin, 0, ms);
                    begin = i;
                }
                if (buffer[i] == SysexFrame::end)
                {
                    handleSysexPiece (buffer + begin, i + 1 - begin, 0, ms);
                    begin = i + 1;
                }
            }
            if (begin < n)
                handleSysexPiece (buffer + begin, n - begin, 0, ms);
        }

        // Pairs of hex digits; anything else separates them. False at the
        // end of the input.
        bool readHexInput()
        {
            char text[1024];
            const ssize_t n = ::read (STDIN_FILENO, text, sizeof text);
            // An interrupted or not yet ready read is not the end; other errors are treated like
            // the end of the input.
            if (n < 0)
                return errno == EINTR || errno == EAGAIN;
            if (n == 0)
                return false;

            std::vector<unsigned char> bytes;
            for (ssize_t i = 0; i < n; ++i)
            {
                const char c = text[i];
                const int digit = c >= '0' && c <= '9' ? c - '0'
                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0)
                {
                    // A separator also discards a lone digit: "F 0" gives no byte, while "F0"
                    // gives one.
                    highNibble = -1;
                }
                else if (highNibble < 0)
                {
                    // Kept in a member, not a local, because a read may end between two digits. An
                    // "F" ending one read and a "0" starting the next still make F0.
                    highNibble = digit;
                }
                else
                {
                    bytes.push_back (static_cast<unsigned char> (highNibble * 16 + digit));
                    highNibble = -1;
                }
            }
            takeRawBytes (bytes.data(), bytes.size());
            return true;
        }

        // `key` tells senders apart: client * 256 + port.
        void handleSysexPiece (const unsigned char* data, size_t size, int key, double ms)
        {
            // The first byte is examined next, so an empty piece has to be turned away here.
            if (data == nullptr || size == 0)
                return;

            const bool starts = data[0] == SysexFrame::start;
            auto found = pending.find (key);

            if (starts)
            {
                if (found != pending.end() && options.verbose)
                    say ("unfinished message of %zu bytes from %d:%d dropped",
                         found->second.bytes.size(), key / 256, key % 256);
                // Creates the sender's entry or reuses the one left by an unfinished message;
                // clearing it is what drops the old bytes.
                Assembly& a = pending[key];
                a.bytes.clear();
                a.firstMs = ms;
                a.events = 0;
                found = pending.find (key);
            }
            else if (found == pending.end())
            {
                return;   // the rest of a message whose start was never seen
            }

            Assembly& a = found->second;
            // Checked before the copy, so the limit is not exceeded even briefly: 65000 bytes held
            // plus 600 new ones is over 65536. Once the entry is erased, the rest of that message
            // finds no entry and is ignored until a new F0.
            if (a.bytes.size() + size > maxMessageSize)
            {
                if (options.verbose)
                    say ("message from %d:%d longer than %zu bytes dropped",
                         key / 256, key % 256, maxMessageSize);
                pending.erase (found);
                return;
            }
            a.bytes.insert (a.bytes.end(), data, data + size);
            ++a.events;

            if (a.bytes.back() == SysexFrame::end)
            {
                // `a` refers into the map entry and is dead after the erase, so the message is
                // moved out first. Erasing before handling leaves the sender ready for its next
                // message.
                const Assembly message = std::move (a);
                pending.erase (found);
                handleMessage (message);
            }
        }

        // Called before any check of header or model, so foreign messages are logged too. F0 01
        // F7, begun at 12.5 ms and received in one piece, gives "12.500 F001F7 1".
        void record (const Assembly& message)
        {
            if (log == nullptr && ! options.print)
                return;

            std::string line;
            char field[32];
            std::snprintf (field, sizeof field, "%.3f ", message.firstMs);
            line += field;
            for (const unsigned char b : message.bytes)
            {
                std::snprintf (field, sizeof field, "%02X", b);
                line += field;
            }
            std::snprintf (field, sizeof field, " %d\n", message.events);
            line += field;

            if (log != nullptr)
            {
                std::fputs (line.c_str(), log);
                // Flushed line by line, so a program that follows the log sees each message as
                // soon as it is complete.
                std::fflush (log);
            }
            if (options.print)
            {
                std::fputs (line.c_str(), stdout);
                std::fflush (stdout);
            }
        }

        void handleMessage (const Assembly& message)
        {
            record (message);

            const auto& m = message.bytes;
            // Has to come before the model and command bytes are read below, since a message can
            // be as short as F0 F7.
            if (! SysexFrame::hasOurHeader (m.data(), m.size()) || m.size() < static_cast<size_t> (SysexFrame::overhead))
            {
                if (options.verbose)
                    say ("not ours: %zu bytes", m.size());
                return;
            }

            const unsigned char model = m[SysexFrame::modelPos];
            const unsigned char command = m[SysexFrame::commandPos];

            // Silence, not an error reply: a message for another model may reach this port too,
            // and only the amplifier it addresses may answer.
            if (model != options.model)
            {
                if (options.verbose)
                    say ("for model 0x%02X, not this one", model);
                return;
            }

            switch (command)
            {
                case SysexFrame::cmdSwVersionRequest:
                    // The command byte alone does not make a request; the message as a whole must
                    // pass isSwRequest(), or it is left unanswered.
                    if (SysexFrame::isSwRequest (m.data(), m.size()))
                    {
                        // Looks at the state when the request arrives, so one already waiting in
                        // `dueReplies` when the preset comes is still answered.
                        if (options.silentAfterPreset && presetReceived)
                        {
                            if (options.verbose)
                                say ("request after the preset: no answer");
                        }
                        else if (options.latencyMs == 0)
                            reply();
                        else
                        {
                            // Busy: this request's work starts when the previous answer is out.
                            const double start = options.busy && ! dueReplies.empty()
                                               ? std::max (monotonicMs(), dueReplies.back()) : monotonicMs();
                            // With a latency of 100 ms, requests at 1000 and 1030 are answered at
                            // 1100 and 1130, or with --busy at 1100 and 1200. Either way a new
                            // deadline is not earlier than the last one, because the latency is
                            // fixed and the clock does not go back. run() relies on that order.
                            dueReplies.push_back (start + static_cast<double> (options.latencyMs));
                        }
                    }
                    else if (options.verbose)
                        say ("software-number request of %zu bytes ignored", m.size());
                    break;
                case SysexFrame::cmdPresetMessage:
                    // Set even without --silent-after-preset and not cleared again, so that
                    // silence lasts until the program ends.
                    presetReceived = true;
                    if (options.verbose)
                        say ("preset message, %zu bytes", m.size());
                    break;
                case SysexFrame::cmdUploadFrame:
                    if (options.verbose)
                    {
                        // Three packed bytes are enough to recover the first two data bytes. A
                        // payload too short for that leaves the zeros, and the line then says "0
                        // of 0".
                        unsigned char head[2] = {};
                        if (m.size() >= static_cast<size_t> (SysexFrame::overhead + 3))
                            Drv8x7Unpack (head, m.data() + SysexFrame::payloadPos, 3);
                        say ("upload frame %d of %d, %zu bytes", head[0], head[1], m.size());
                    }
                    break;
                case SysexFrame::cmdAbToggle:
                    if (options.verbose)
                        say ("A/B toggle");
                    break;
                default:
                    if (options.verbose)
                        say ("command 0x%02X ignored", command);
                    break;
            }
        }

        void reply()
        {
            unsigned char frame[SysexFrame::swReplySize];
            const int length = SysexFrame::buildSwReply (frame, options.model, static_cast<int32_t> (options.swNumber));

            if (rawOut != nullptr)
            {
                // Never blocks: a reply fits in the port's empty buffer.
                const ssize_t written = snd_rawmidi_write (rawOut, frame, static_cast<size_t> (length));
                if (options.verbose)
                {
                    // The result is a byte count or a negative ALSA error, so anything but the
                    // full length is a failure, and a smaller count means that only part of the
                    // reply went out.
                    if (written != length)
                        say ("reply not sent: %s", written < 0 ? snd_strerror (static_cast<int> (written)) : "cut short");
                    else
                        say ("replied: software number %lu", static_cast<unsigned long> (options.swNumber));
                }
                return;
            }

            // Addressed to the subscribers of this port, whoever they are, and marked direct so
            // that it bypasses the queue. The event only points at `frame`, so it must be sent
            // before this method returns.
            snd_seq_event_t ev;
            snd_seq_ev_clear (&ev);
            snd_seq_ev_set_source (&ev, static_cast<unsigned char> (port));
            snd_seq_ev_set_subs (&ev);
            snd_seq_ev_set_direct (&ev);
            snd_seq_ev_set_sysex (&ev, static_cast<unsigned int> (length), frame);

            // Goes straight to the kernel, without the library's output buffer, so no drain is
            // needed. A failure is reported only with --verbose and does not stop the run.
            const int err = snd_seq_event_output_direct (seq, &ev);
            if (options.verbose)
            {
                if (err < 0)
                    say ("reply not sent: %s", snd_strerror (err));
                else
                    say ("replied: software number %lu", static_cast<unsigned long> (options.swNumber));
            }
        }

        const Options& options;
        std::deque<double> dueReplies;   // monotonic ms, in order
        bool presetReceived = false;
        snd_seq_t* seq = nullptr;
        snd_rawmidi_t* rawIn = nullptr;
        snd_rawmidi_t* rawOut = nullptr;
        FILE* log = nullptr;
        int port = -1;
        // Negative while there is no queue, which also tells eventMs() not to expect stamps.
        int queue = -1;
        double startMs = 0.0;
        int highNibble = -1;   // a hex digit read, waiting for its pair
        // At most one unfinished message per sender, so that pieces from two programs sending at
        // the same time are not mixed. Raw input uses key 0.
        std::map<int, Assembly> pending;
    };
}

int main (int argc, char** argv)
{
    Options options;
    switch (parseOptions (argc, argv, options))
    {
        case 1: usage (stderr); return 2;
        case 2: usage (stdout); return 0;
        default: break;
    }

    // The stop signals are only taken inside ppoll, so that none is lost
    // between looking at the flag and waiting.
    sigset_t stopSignals, waitMask;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    sigaddset (&stopSignals, SIGHUP);
    // Done before the port is opened: a stop signal during the set-up stays pending and is taken
    // at the first ppoll. The previous mask is saved in `waitMask`.
    sigprocmask (SIG_BLOCK, &stopSignals, &waitMask);
    // Removed explicitly, because the program may have been started with these signals already
    // blocked, and ppoll could then not be interrupted by them.
    sigdelset (&waitMask, SIGINT);
    sigdelset (&waitMask, SIGTERM);
    sigdelset (&waitMask, SIGHUP);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr);
    // With --print into a pipe whose reader has gone, writing then fails with an error instead of
    // killing the process, and the log goes on.
    std::signal (SIGPIPE, SIG_IGN);

    // Declared after `options`, which it refers to, and so destroyed before it. A stop signal only
    // ends the loop in run(), so the destructor still closes the port and the log.
    Amplifier amplifier (options);
    if (! amplifier.open())
        return 1;
    return amplifier.run (waitMask);
}
