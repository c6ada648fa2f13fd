// Voxmark Updater - an amplifier at the far end of the VM's MIDI serial port.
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
// Usage: voxmark-uart-amp --socket PATH --log FILE [--model 0x74] [--sw 2000]

#include "link/SysexFrame.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
}

int main (int argc, char** argv)
{
    std::string socketPath, logPath;
    unsigned long model = 0x74, sw = 2000;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--socket")
            socketPath = argv[i + 1];
        else if (option == "--log")
            logPath = argv[i + 1];
        else if (option == "--model")
            model = std::strtoul (argv[i + 1], nullptr, 0);
        else if (option == "--sw")
            sw = std::strtoul (argv[i + 1], nullptr, 10);
    }
    if (socketPath.empty() || logPath.empty() || model == 0 || model > 0x7F)
    {
        std::fprintf (stderr, "usage: voxmark-uart-amp --socket PATH --log FILE [--model 0x74] [--sw 2000]\n");
        return 2;
    }

    FILE* log = std::fopen (logPath.c_str(), "w");
    if (log == nullptr)
    {
        std::fprintf (stderr, "voxmark-uart-amp: cannot write %s\n", logPath.c_str());
        return 1;
    }

    const int fd = connectTo (socketPath, 60000);
    if (fd < 0)
    {
        std::fprintf (stderr, "voxmark-uart-amp: cannot connect to %s\n", socketPath.c_str());
        return 1;
    }

    const double start = nowMs();
    bool answering = false, inSysex = false;
    std::vector<unsigned char> message;
    unsigned char buffer[4096];

    for (;;)
    {
        const ssize_t n = ::read (fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;

        for (ssize_t i = 0; i < n; ++i)
        {
            const unsigned char b = buffer[i];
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
                writeAll (fd, reply, static_cast<size_t> (length));
            }
        }
    }

    ::close (fd);
    std::fclose (log);
    return 0;
}
