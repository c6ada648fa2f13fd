// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FrontRequest.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <unistd.h>

namespace
{
    // The terminating zero of each literal is left out, so "ok\n" counts as 3 bytes and no zero
    // byte crosses the socket.
    constexpr size_t requestSize = sizeof (FrontRequestListener::requestLine) - 1;
    constexpr size_t answerSize = sizeof (FrontRequestListener::answerLine) - 1;
    // How long a connection may take to send its request.
    constexpr int requestDeadlineMs = 1000;

    bool makeAddress (const juce::File& file, sockaddr_un& address)
    {
        const auto path = file.getFullPathName().toStdString();
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        // The path needs room for its terminating zero too: with the 108 bytes Linux gives
        // `sun_path`, 107 bytes still fit and 108 are refused rather than cut short.
        if (path.size() >= sizeof (address.sun_path))
            return false;
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    // Used by both sides: the kernel supplies the peer's credentials, so the peer cannot choose
    // what is compared. A failed query counts as another user.
    bool isOwnUser (int socket)
    {
        ucred peer {};
        socklen_t size = sizeof (peer);
        return getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof (peer)
            && peer.uid == getuid();
    }

    // Reads exactly `size` bytes within `deadlineMs`; false on an end, an
    // error or the deadline.
    bool readExactly (int socket, char* buffer, size_t size, int deadlineMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (deadlineMs);
        size_t got = 0;
        while (got < size)
        {
            // The time left is worked out anew each round, so a peer that sends byte by byte gains
            // nothing: with 1000 ms and a byte after 400, the next poll waits at most 600. Since
            // `now` is below `end` here, the timeout is never negative, which poll would take as
            // no limit.
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= end)
                return false;
            pollfd p { socket, POLLIN, 0 };
            const int ready = poll (&p, 1, static_cast<int> (end - now));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            // Readiness is only a hint. Should there be nothing to read after all, MSG_DONTWAIT
            // returns EAGAIN and the loop polls again, where a blocking recv could outlast the
            // deadline.
            const auto n = recv (socket, buffer + got, size - got, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero means that the peer closed its end before the full size came.
            if (n <= 0)
                return false;
            got += static_cast<size_t> (n);
        }
        return true;
    }

    bool sendAll (int socket, const char* data, size_t size)
    {
        while (size > 0)
        {
            // MSG_NOSIGNAL turns a peer that has gone into an error; otherwise SIGPIPE would by
            // default end the process. A call may take only part of the data, hence the loop.
            const auto n = send (socket, data, size, MSG_NOSIGNAL);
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

juce::File FrontRequestListener::getSocketFile (const juce::String& name, const InstanceLock::Folder& folder)
{
    // Listener and requester both take the path from here, so the same name and folder lead them
    // to the same socket.
    return folder.path.getChildFile (juce::File::createLegalFileName (name) + ".front");
}

FrontRequestListener::FrontRequestListener (const juce::String& name, const InstanceLock::Folder& folder,
                                            std::function<void()> callback)
    : juce::Thread ("front requests"), socketFile (getSocketFile (name, folder)), onRequest (std::move (callback))
{
}

FrontRequestListener::~FrontRequestListener()
{
    // `wakeWrite` is set only once start() has succeeded, so without it there is no thread to end.
    if (wakeWrite >= 0)
    {
        const char stop = 0;
        while (write (wakeWrite, &stop, 1) < 0 && errno == EINTR) {}
        // Waits without a limit, because run() uses the descriptors closed below. A request still
        // being read can hold this up for the rest of its deadline.
        stopThread (-1);
    }
    // Comes after the thread has ended, when no new update can be triggered; a callback still
    // queued must not reach a destroyed object.
    cancelPendingUpdate();

    if (listening >= 0)
    {
        ::close (listening);
        unlink (socketFile.getFullPathName().toRawUTF8());
    }
    for (const int fd : { wakeRead, wakeWrite })
        if (fd >= 0)
            ::close (fd);
}

bool FrontRequestListener::start()
{
    sockaddr_un address;
    if (! makeAddress (socketFile, address))
    {
        error = "the path " + socketFile.getFullPathName() + " is too long for a socket";
        return false;
    }

    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = "cannot make a socket: " + juce::String (std::strerror (errno));
        return false;
    }

    // Left by a holder of the lock that was killed.
    unlink (address.sun_path);
    // The folder is the user's own; the socket is made 0600 before it
    // listens, and the peer is checked as well.
    const bool bound = bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    // The order matters: chmod needs the file that bind creates. Until listen succeeds a
    // connection is refused, which request() answers by trying again.
    if (! bound || chmod (address.sun_path, 0600) != 0 || listen (fd, 4) != 0)
    {
        // The text is made before close, which may change errno.
        error = "cannot listen on " + socketFile.getFullPathName() + ": " + juce::String (std::strerror (errno));
        ::close (fd);
        if (bound)
            unlink (address.sun_path);
        return false;
    }

    // poll in run() has no timeout; this pipe is how the destructor wakes it.
    int wake[2];
    if (pipe2 (wake, O_CLOEXEC) != 0)
    {
        error = "cannot make a pipe: " + juce::String (std::strerror (errno));
        ::close (fd);
        unlink (address.sun_path);
        return false;
    }

    // The members are set only after every step has succeeded, so the destructor finds all three
    // or none, and before startThread() because run() reads them without a lock.
    listening = fd;
    wakeRead = wake[0];
    wakeWrite = wake[1];
    startThread();
    return true;
}

void FrontRequestListener::run()
{
    for (;;)
    {
        pollfd fds[2] = { { listening, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
        if (poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listening socket, so that no further connection is served once the
        // destructor has asked for the end. The byte itself is not read.
        if (fds[1].revents != 0)
            return;

        const int connection = accept4 (listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve (connection);
        ::close (connection);
    }
}

// One connection at a time: a request is one short line, and one that does
// not come within the deadline is dropped.
void FrontRequestListener::serve (int connection)
{
    if (! isOwnUser (connection))
        return;

    // Holds no terminating zero, hence the comparison by size.
    char buffer[requestSize];
    if (! readExactly (connection, buffer, requestSize, requestDeadlineMs)
        || std::memcmp (buffer, requestLine, requestSize) != 0)
        return;

    // Queued before the answer goes out: whoever reads "ok" knows that the request is already on
    // its way to the message thread.
    triggerAsyncUpdate();
    sendAll (connection, answerLine, answerSize);
}

void FrontRequestListener::handleAsyncUpdate()
{
    if (onRequest)
        onRequest();
}

FrontRequestListener::Result FrontRequestListener::request (const juce::String& name, const InstanceLock::Folder& folder,
                                                            int waitMs)
{
    sockaddr_un address;
    if (! makeAddress (getSocketFile (name, folder), address))
        return Result::noListener;

    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (waitMs);
    for (;;)
    {
        const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Result::noListener;

        if (connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        {
            // Only a window of the same user is told, and believed.
            char answer[answerSize];
            // Evaluated left to right, so nothing is sent to a listener of another user. The
            // answer gets a fresh `waitMs`: with 2000, connecting and waiting may take about 4000
            // ms together.
            const bool answered = isOwnUser (fd)
                               && sendAll (fd, requestLine, requestSize)
                               && readExactly (fd, answer, answerSize, waitMs)
                               && std::memcmp (answer, answerLine, answerSize) == 0;
            ::close (fd);
            return answered ? Result::answered : Result::noAnswer;
        }

        const int e = errno;
        ::close (fd);
        // ENOENT means there is no socket file yet, ECONNREFUSED that the file exists but nobody
        // listens on it. Both can pass while a window starts; other errors end the search at once.
        if (e != ENOENT && e != ECONNREFUSED && e != EINTR)
            return Result::noListener;
        // Checked after the attempt, so even a `waitMs` of 0 tries once.
        if (juce::Time::getMillisecondCounter() >= end)
            return Result::noListener;
        juce::Thread::sleep (50);
    }
}

#endif
