// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FrontRequest.h"

#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <atomic>
 #include <cstring>
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <sys/wait.h>
 #include <thread>
 #include <unistd.h>

using Result = FrontRequestListener::Result;

namespace
{
    struct TempFolder
    {
        TempFolder() { path.createDirectory(); chmod (path.getFullPathName().toRawUTF8(), 0700); }
        ~TempFolder() { path.deleteRecursively(); }
        const juce::File path = juce::File ("/tmp").getChildFile ("vx-front-" + juce::Uuid().toString().substring (0, 8));
    };

    // A listener whose requests are counted on the message thread.
    struct Window
    {
        explicit Window (const InstanceLock::Folder& folder)
            : listener ("app", folder, [this]
                        {
                            onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                            ++requests;
                        })
        {
        }

        // Runs the message loop until `count` requests have come (at most 5 s).
        bool waitForRequests (int count)
        {
            for (int i = 0; i < 500 && requests < count; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            return requests >= count;
        }

        int requests = 0;
        bool onMessageThread = true;
        FrontRequestListener listener;
    };

    sockaddr_un addressOf (const juce::File& file)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, file.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        return address;
    }

    // Connects, sends `bytes`, ends its half and reads what comes back
    // until the listener closes the connection.
    std::string exchange (const juce::File& socketFile, const std::string& bytes)
    {
        const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
        const auto address = addressOf (socketFile);
        if (connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (fd);
            return "(no connection)";
        }
        if (! bytes.empty())
        {
            EXPECT_EQ (static_cast<ssize_t> (bytes.size()), send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        }
        shutdown (fd, SHUT_WR);
        std::string answer;
        char buffer[64];
        for (ssize_t n; (n = recv (fd, buffer, sizeof (buffer), 0)) > 0;)
            answer.append (buffer, static_cast<size_t> (n));
        ::close (fd);
        return answer;
    }
}

TEST (FrontRequest, ASecondStartReachesTheRunningWindowOnItsMessageThread)
{
    TempFolder user;
    const InstanceLock::Folder folder { user.path };
    Window window (folder);
    ASSERT_TRUE (window.listener.start()) << window.listener.getError();

    struct stat s;
    const auto socketFile = FrontRequestListener::getSocketFile ("app", folder);
    ASSERT_EQ (0, stat (socketFile.getFullPathName().toRawUTF8(), &s));
    EXPECT_TRUE (S_ISSOCK (s.st_mode));
    EXPECT_EQ (0600u, s.st_mode & 0777u);

    EXPECT_EQ (Result::answered, FrontRequestListener::request ("app", folder, 2000));
    ASSERT_TRUE (window.waitForRequests (1));
    EXPECT_TRUE (window.onMessageThread);

    EXPECT_EQ (Result::answered, FrontRequestListener::request ("app", folder, 2000));
    ASSERT_TRUE (window.waitForRequests (2));
    EXPECT_EQ (Result::noListener, FrontRequestListener::request ("other", folder, 100));
}

TEST (FrontRequest, NoListenerAfterTheWindowEndsAndAStaleSocketIsReplaced)
{
    TempFolder user;
    const InstanceLock::Folder folder { user.path };
    const auto socketFile = FrontRequestListener::getSocketFile ("app", folder);

    EXPECT_EQ (Result::noListener, FrontRequestListener::request ("app", folder, 200));
    {
        Window window (folder);
        ASSERT_TRUE (window.listener.start());
    }
    EXPECT_FALSE (socketFile.exists()) << "the socket stayed behind";
    EXPECT_EQ (Result::noListener, FrontRequestListener::request ("app", folder, 200));

    // A window that was killed leaves its socket: nothing answers there,
    // and the next holder of the lock listens in its place.
    const int stale = socket (AF_UNIX, SOCK_STREAM, 0);
    const auto address = addressOf (socketFile);
    ASSERT_EQ (0, bind (stale, reinterpret_cast<const sockaddr*> (&address), sizeof (address)));
    ::close (stale);
    ASSERT_TRUE (socketFile.exists());
    EXPECT_EQ (Result::noListener, FrontRequestListener::request ("app", folder, 200));

    Window next (folder);
    ASSERT_TRUE (next.listener.start()) << next.listener.getError();
    EXPECT_EQ (Result::answered, FrontRequestListener::request ("app", folder, 2000));
    EXPECT_TRUE (next.waitForRequests (1));
}

// Only the exact line is a request: anything else gets no answer and does
// not reach the window, and the listener goes on serving.
TEST (FrontRequest, AnythingButTheRequestLineIsDroppedUnanswered)
{
    TempFolder user;
    const InstanceLock::Folder folder { user.path };
    Window window (folder);
    ASSERT_TRUE (window.listener.start());
    const auto socketFile = FrontRequestListener::getSocketFile ("app", folder);
    const std::string line = FrontRequestListener::requestLine;

    const std::string cases[] = {
        "",                                       // connects and ends at once
        line.substr (0, line.size() - 1),         // cut short
        line.substr (0, line.size() - 1) + "\r",  // the last byte wrong
        "raise\n",
        std::string (line.size(), '\0'),
        std::string (4096, 'x'),
        "VOXMARK-UPDATER: TO THE FRONT\n",
    };
    for (const auto& bytes : cases)
        EXPECT_EQ ("", exchange (socketFile, bytes)) << "answered " << juce::String (bytes).quoted();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (0, window.requests);

    EXPECT_EQ (FrontRequestListener::answerLine, exchange (socketFile, line));
    EXPECT_TRUE (window.waitForRequests (1));
    EXPECT_EQ (1, window.requests);
}

// A connection that sends nothing is dropped after its deadline: it cannot
// keep a second start from reaching the window.
TEST (FrontRequest, AConnectionThatSaysNothingDoesNotBlockTheNextRequest)
{
    TempFolder user;
    const InstanceLock::Folder folder { user.path };
    Window window (folder);
    ASSERT_TRUE (window.listener.start());

    const int idle = socket (AF_UNIX, SOCK_STREAM, 0);
    const auto address = addressOf (FrontRequestListener::getSocketFile ("app", folder));
    ASSERT_EQ (0, connect (idle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)));

    EXPECT_EQ (Result::answered, FrontRequestListener::request ("app", folder, 5000));
    EXPECT_TRUE (window.waitForRequests (1));
    char byte;
    EXPECT_EQ (0, recv (idle, &byte, 1, 0)) << "the idle connection was not closed";
    ::close (idle);
}

// Another user is not served, even where the folder and the socket would let
// them in. Needs root, to become another user in a child process.
TEST (FrontRequest, AnotherUsersRequestIsNotServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";

    TempFolder user;
    const InstanceLock::Folder folder { user.path };
    Window window (folder);
    ASSERT_TRUE (window.listener.start());
    const auto socketFile = FrontRequestListener::getSocketFile ("app", folder);
    chmod (user.path.getFullPathName().toRawUTF8(), 0755);
    chmod (socketFile.getFullPathName().toRawUTF8(), 0666);
    const auto address = addressOf (socketFile);
    const std::string line = FrontRequestListener::requestLine;

    // The child makes system calls only. Exit 0: connected and had no
    // answer to the request (the listener may close before it is all sent);
    // 1: answered; 2 and up: it could not try.
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        if (setgid (65534) != 0 || setuid (65534) != 0)
            _exit (2);
        const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
            _exit (3);
        send (fd, line.data(), line.size(), MSG_NOSIGNAL);
        const timeval timeout { 5, 0 };
        setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        char answer[8];
        _exit (recv (fd, answer, sizeof (answer), 0) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (child, waitpid (child, &status, 0));
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (0, WEXITSTATUS (status)) << "1: answered; 2 and up: the child could not connect";

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (0, window.requests);
    EXPECT_EQ (Result::answered, FrontRequestListener::request ("app", folder, 2000));
    EXPECT_TRUE (window.waitForRequests (1));
}

TEST (FrontRequest, APathTooLongForASocketIsAnErrorNotAnotherFile)
{
    TempFolder user;
    const auto deep = user.path.getChildFile (juce::String::repeatedString ("d", 120));
    Window window (InstanceLock::Folder { deep });
    EXPECT_FALSE (window.listener.start());
    EXPECT_TRUE (window.listener.getError().contains ("too long")) << window.listener.getError();
    EXPECT_EQ (Result::noListener, FrontRequestListener::request ("app", { deep }, 100));
}
#endif
