// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/InstanceLock.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <cstdlib>
 #include <cstring>
 #include <fcntl.h>
 #include <memory>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#if JUCE_LINUX

namespace
{
    juce::String lockFileName (const juce::String& name)
    {
        return juce::File::createLegalFileName (name) + ".lock";
    }

    juce::String describe (const juce::String& what, int error)
    {
        return what + ": " + juce::String (std::strerror (error));
    }
}

InstanceLock::Folder InstanceLock::chooseFolder (const char* xdgRuntimeDir, unsigned int uid, const juce::File& tmp)
{
    // The runtime folder is the user's own (the XDG rule); one that is not
    // is not used. Through a symbolic link, the folder it names is used when
    // it is the user's own and private, so that nobody can swap what the
    // link leads to.
    const Folder fallback { tmp.getChildFile ("voxmark-updater-" + juce::String (uid)), true };
    struct stat s;
    if (xdgRuntimeDir == nullptr || ! juce::File::isAbsolutePath (xdgRuntimeDir) || lstat (xdgRuntimeDir, &s) != 0)
        return fallback;

    if (S_ISDIR (s.st_mode))
        return s.st_uid == uid ? Folder { juce::File (xdgRuntimeDir), false } : fallback;

    if (! S_ISLNK (s.st_mode))
        return fallback;

    std::unique_ptr<char, decltype (&std::free)> named (realpath (xdgRuntimeDir, nullptr), &std::free);
    if (named != nullptr && stat (named.get(), &s) == 0 && S_ISDIR (s.st_mode) && s.st_uid == uid
        && (s.st_mode & 077) == 0)
        return { juce::File (named.get()), false, true };

    return fallback;
}

InstanceLock::Folder InstanceLock::getUserFolder()
{
    return chooseFolder (std::getenv ("XDG_RUNTIME_DIR"), static_cast<unsigned int> (getuid()), juce::File ("/tmp"));
}

InstanceLock::InstanceLock (const juce::String& lockName)
    : name (lockName), folder (getUserFolder())
{
}

InstanceLock::InstanceLock (const juce::String& lockName, const Folder& lockFolder)
    : name (lockName), folder (lockFolder)
{
}

InstanceLock::~InstanceLock()
{
    exit();
}

InstanceLock::Result InstanceLock::tryEnter()
{
    if (descriptor >= 0)
        return Result::entered;

    const auto fileName = lockFileName (name);
    const auto uid = getuid();

    // A holder that lets go removes its file, and an emptied fallback folder:
    // what was opened is checked to be what the name still leads to.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        if (folder.isFallback && mkdir (folder.path.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        {
            error = describe ("cannot make the folder " + folder.path.getFullPathName(), errno);
            return Result::failed;
        }

        const int dir = ::open (folder.path.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
        {
            if (errno == ENOENT && folder.isFallback)
                continue;
            error = describe ("cannot open the folder " + folder.path.getFullPathName(), errno);
            return Result::failed;
        }

        struct stat dirStat;
        if (fstat (dir, &dirStat) != 0 || dirStat.st_uid != uid
            || ((folder.isFallback || folder.mustBePrivate) && (dirStat.st_mode & 077) != 0))
        {
            ::close (dir);
            error = "the folder " + folder.path.getFullPathName() + " is not the user's own (0700)";
            return Result::failed;
        }

        const int fd = openat (dir, fileName.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            const int e = errno;
            ::close (dir);
            if (e == ENOENT)
                continue;   // the folder went meanwhile
            error = describe ("cannot make the lock file in " + folder.path.getFullPathName(), e);
            return Result::failed;
        }

        if (flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int e = errno;
            ::close (fd);
            ::close (dir);
            if (e == EWOULDBLOCK)
                return Result::heldByAnother;
            if (e == EINTR)
                continue;
            error = describe ("cannot lock the file in " + folder.path.getFullPathName(), e);
            return Result::failed;
        }

        struct stat opened, named;
        if (fstat (fd, &opened) == 0 && fstatat (dir, fileName.toRawUTF8(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        {
            ::close (dir);
            descriptor = fd;
            lockFile = folder.path.getChildFile (fileName);
            return Result::entered;
        }

        // Locked a file that its holder removed as it let go: once more.
        ::close (fd);
        ::close (dir);
    }

    error = "the lock file in " + folder.path.getFullPathName() + " keeps being replaced";
    return Result::failed;
}

void InstanceLock::exit()
{
    if (descriptor < 0)
        return;

    // Removed while still locked, so that whoever locks it next sees it gone.
    unlink (lockFile.getFullPathName().toRawUTF8());
    ::close (descriptor);
    descriptor = -1;

    if (folder.isFallback)
        rmdir (folder.path.getFullPathName().toRawUTF8());   // fails while another lock is in it
}

#else

InstanceLock::InstanceLock (const juce::String& lockName)
    : name (lockName), lock (lockName)
{
}

InstanceLock::~InstanceLock()
{
    exit();
}

InstanceLock::Result InstanceLock::tryEnter()
{
    if (! held)
        held = lock.enter (0);
    return held ? Result::entered : Result::heldByAnother;
}

void InstanceLock::exit()
{
    if (held)
        lock.exit();
    held = false;
}

#endif
