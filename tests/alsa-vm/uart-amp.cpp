// Voxmark Updater - an amplifier at the far end of the VM's MIDI serial port,
// or behind the USB-MIDI gadget's raw MIDI device in the guest.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs on the host. The guest's UART (COM2) is a UNIX socket of qemu's,
// driven in the guest by the kernel's serial MIDI driver, so the guest sees a
// hardware MIDI port ("Serial MIDI 1"). This program connects to that socket
// and reads the raw MIDI bytes: each complete system-exclusive message goes
// to the log as "t_ms HEXBYTES 1" (as voxmark-virtual-amp logs). It answers
// software-number requests for its model, but only while switched on by the
// guest: F0 7D 00 01 F7 switches it on, F0 7D 00 00 F7 off (off at start), so
// that it stays out of the way of scenarios that want another amplifier.
// Exits when qemu closes the socket.
//
// With --raw hw:C,D --hex-input it runs in the guest instead, as the device
// behind that raw MIDI device (the USB gadget's, usb-gadget.sh): what the
// device received comes as hex text on standard input (amidi -d holds its
// input), answers go to the device's output, and it answers from the start.
// Exits at the end of its input.
//
// With --soft-thru it also sends back out every byte it receives, at once and
// in order (an amplifier set to MIDI soft-thru), before its answer.
//
// Usage: voxmark-uart-amp (--socket PATH | --raw hw:C,D --hex-input) --log FILE
//                         [--model 0x74] [--sw 2000] [--soft-thru]

#include "link/SysexFrame.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    double nowMs()
    {
        using namespace std::chrono;
        return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
    }

    int connectTo (const std::string& path, int timeoutMs)
    {
        const double end = nowMs() + timeoutMs;
        for (;;)
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy (address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) == 0)
                return fd;
            if (fd >= 0)
                ::close (fd);
            if (nowMs() > end)
                return -1;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }

    bool writeAll (int fd, const unsigned char* data, size_t size)
    {
        while (size > 0)
        {
            const ssize_t n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t> (n);
        }
        return true;
    }
    // "hw:C,D" or "hw:C,D,S" as the raw MIDI device file of card C, device D
    // (a card with one subdevice), or empty.
    std::string rawDeviceFile (const std::string& name)
    {
        int card = -1, device = -1;
        if (std::sscanf (name.c_str(), "hw:%d,%d", &card, &device) != 2 || card < 0 || device < 0)
            return {};
        return "/dev/snd/midiC" + std::to_string (card) + "D" + std::to_string (device);
    }

    // Reads raw MIDI bytes: from the socket, or as pairs of hex digits from
    // standard input (anything else separates them). Returns what read()
    // returned (0 at the end), the bytes in `count`.
    class Source
    {
    public:
        Source (int descriptor, bool hexText) : fd (descriptor), hex (hexText) {}

        ssize_t read (unsigned char* out, size_t size, size_t& count)
        {
            count = 0;
            if (! hex)
            {
                const ssize_t n = ::read (fd, out, size);
                count = n > 0 ? static_cast<size_t> (n) : 0;
                return n;
            }
            char text[4096];
            const ssize_t n = ::read (fd, text, std::min (size, sizeof text));
            for (ssize_t i = 0; i < n; ++i)
            {
                const unsigned char c = static_cast<unsigned char> (text[i]);
                const int digit = std::isxdigit (c) ? (std::isdigit (c) ? c - '0' : std::tolower (c) - 'a' + 10) : -1;
                if (digit < 0 || high < 0)
                {
                    high = digit;
                    continue;
                }
                out[count++] = static_cast<unsigned char> (high * 16 + digit);
                high = -1;
            }
            return n;
        }

    private:
        const int fd;
        const bool hex;
        int high = -1;
    };
}

int main (int argc, char** argv)
{
    std::string socketPath, logPath, rawDevice;
    unsigned long model = 0x74, sw = 2000;
    bool hexInput = false, softThru = false, usage = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--hex-input")
            hexInput = true;
        else if (option == "--soft-thru")
            softThru = true;
        else if (value == nullptr)
            usage = true;
        else if (option == "--socket")
            socketPath = value, ++i;
        else if (option == "--log")
            logPath = value, ++i;
        else if (option == "--raw")
            rawDevice = value, ++i;
        else if (option == "--model")
            model = std::strtoul (value, nullptr, 0), ++i;
        else if (option == "--sw")
            sw = std::strtoul (value, nullptr, 10), ++i;
        else
            usage = true;
    }
    const std::string deviceFile = rawDeviceFile (rawDevice);
    const bool inGuest = ! rawDevice.empty();
    if (usage || logPath.empty() || model == 0 || model > 0x7F || inGuest != hexInput
        || (inGuest ? deviceFile.empty() || ! socketPath.empty() : socketPath.empty()))
    {
        std::fprintf (stderr, "usage: voxmark-uart-amp (--socket PATH | --raw hw:C,D --hex-input) --log FILE"
                              " [--model 0x74] [--sw 2000] [--soft-thru]\n");
        return 2;
    }

    FILE* log = std::fopen (logPath.c_str(), "a");
    if (log == nullptr)
    {
        std::fprintf (stderr, "voxmark-uart-amp: cannot write %s\n", logPath.c_str());
        return 1;
    }

    // Guest: only the device's output is opened, amidi holds its input.
    const int fd = inGuest ? ::open (deviceFile.c_str(), O_WRONLY) : connectTo (socketPath, 60000);
    if (fd < 0)
    {
        std::fprintf (stderr, "voxmark-uart-amp: cannot open %s\n", inGuest ? deviceFile.c_str() : socketPath.c_str());
        return 1;
    }
    Source source (inGuest ? STDIN_FILENO : fd, hexInput);

    const double start = nowMs();
    bool answering = inGuest, inSysex = false;
    std::vector<unsigned char> message, out;
    unsigned char buffer[4096];

    for (;;)
    {
        size_t n = 0;
        const ssize_t got = source.read (buffer, sizeof buffer, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;

        // What goes back out for this read: the echo of each byte, and an
        // answer just after the request it answers.
        out.clear();
        for (size_t i = 0; i < n; ++i)
        {
            const unsigned char b = buffer[i];
            if (softThru)
                out.push_back (b);
            if (b >= 0xF8)
                continue;   // real-time bytes may come anywhere
            if (b == SysexFrame::start)
            {
                message.assign (1, b);
                inSysex = true;
                continue;
            }
            if (! inSysex)
                continue;
            if (b >= 0x80 && b != SysexFrame::end)
            {
                inSysex = false;   // another status byte ends an unfinished message
                continue;
            }
            message.push_back (b);
            if (b != SysexFrame::end)
                continue;
            inSysex = false;

            std::fprintf (log, "%.3f ", nowMs() - start);
            for (const unsigned char c : message)
                std::fprintf (log, "%02X", c);
            std::fprintf (log, " 1\n");
            std::fflush (log);

            if (message.size() == 5 && message[1] == 0x7D && message[2] == 0x00 && message[3] <= 1)
            {
                answering = message[3] == 1;
            }
            else if (answering && SysexFrame::isSwRequest (message.data(), message.size())
                     && message[SysexFrame::modelPos] == model)
            {
                unsigned char reply[SysexFrame::swReplySize];
                const int length = SysexFrame::buildSwReply (reply, static_cast<unsigned char> (model),
                                                             static_cast<int32_t> (sw));
                out.insert (out.end(), reply, reply + length);
            }
        }
        if (! out.empty() && ! writeAll (fd, out.data(), out.size()))
            break;
    }

    ::close (fd);
    std::fclose (log);
    return 0;
}
