// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/InstanceLock.h"

#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <cstdlib>
 #include <memory>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using Result = InstanceLock::Result;

// Checks that a named lock has one holder at a time and leaves no files behind. tryEnter answers
// entered, heldByAnother or failed, and exit hands the name on; separate InstanceLock objects in
// one process play the part of separate programs. The first test uses the default place for locks,
// while the Linux tests pass a Folder so that the lock files can be seen and counted. chooseFolder
// picks such a Folder, but one that was fit when chosen can still be refused by tryEnter.
TEST (InstanceLock, OneHolderPerNameUntilItLetsGo)
{
    // A random name keeps the test clear of a running application and of other test runs.
    const auto name = "voxmark-test-" + juce::Uuid().toString();
    InstanceLock first (name), second (name), other (name + "-other");

    ASSERT_EQ (Result::entered, first.tryEnter());
    EXPECT_EQ (Result::heldByAnother, second.tryEnter());
    EXPECT_EQ (Result::entered, other.tryEnter());
    first.exit();
    EXPECT_EQ (Result::entered, second.tryEnter());
    EXPECT_EQ (Result::heldByAnother, first.tryEnter());
}

#if JUCE_LINUX
namespace
{
    struct TempFolder
    {
        TempFolder() { path.createDirectory(); }
        ~TempFolder() { path.deleteRecursively(); }
        // Looks at direct children and skips hidden ones, so a name starting with a dot would not
        // be counted.
        int count() const { return path.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles); }
        const juce::File path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("voxmark-lock-test-" + juce::Uuid().toString());
    };
}

TEST (InstanceLock, TwoUsersRuntimeFoldersDoNotBlockEachOtherAndNothingStaysBehind)
{
    TempFolder userA, userB;
    const InstanceLock::Folder a { userA.path }, b { userB.path };
    // windowA and commandLineA share name and folder and so compete; windowB shares just the name,
    // in another folder, and must not be blocked.
    InstanceLock windowA ("app", a), commandLineA ("app", a), windowB ("app", b);

    ASSERT_EQ (Result::entered, windowA.tryEnter());
    EXPECT_EQ (1, userA.count());
    EXPECT_EQ (Result::entered, windowB.tryEnter());
    EXPECT_EQ (Result::heldByAnother, commandLineA.tryEnter());

    windowA.exit();
    EXPECT_EQ (0, userA.count());
    ASSERT_EQ (Result::entered, commandLineA.tryEnter());
    commandLineA.exit();
    windowB.exit();
    EXPECT_EQ (0, userA.count());
    EXPECT_EQ (0, userB.count());
}

TEST (InstanceLock, ALockFileLeftByAKilledHolderIsTakenOverAndRemoved)
{
    TempFolder user;
    // An empty file that nobody holds: the lock must go by who holds the file, not by whether it
    // exists.
    ASSERT_TRUE (user.path.getChildFile ("app.lock").create());
    InstanceLock lock ("app", { user.path });
    EXPECT_EQ (Result::entered, lock.tryEnter());
    lock.exit();
    EXPECT_EQ (0, user.count());
}

TEST (InstanceLock, RuntimeFolderWhenItIsTheUsersOwnAPrivateFallbackOtherwise)
{
    TempFolder tmp, runtime;
    const auto uid = static_cast<unsigned int> (getuid());
    const auto fallback = tmp.path.getChildFile ("voxmark-updater-" + juce::String (uid));
    // Needs a name of its own: the table below stores raw pointers into this string, so it must
    // outlive the loop.
    const auto runtimePath = runtime.path.getFullPathName();

    struct Case
    {
        const char* xdgRuntimeDir;
        unsigned int uid;
        bool usesRuntimeFolder;
    };
    const Case cases[] = {
        { runtimePath.toRawUTF8(), uid, true },
        { nullptr, uid, false },
        { "", uid, false },
        { "relative/run", uid, false },
        { "/no/such/folder", uid, false },
        { runtimePath.toRawUTF8(), uid + 1, false },   // another user's
    };
    for (const auto& c : cases)
    {
        const auto folder = InstanceLock::chooseFolder (c.xdgRuntimeDir, c.uid, tmp.path);
        const auto name = c.xdgRuntimeDir == nullptr ? "unset" : c.xdgRuntimeDir;
        EXPECT_EQ (c.usesRuntimeFolder, ! folder.isFallback) << name;
        // The row with uid + 1 matches neither branch; for it just isFallback is checked.
        if (c.usesRuntimeFolder)
        {
            EXPECT_EQ (runtime.path, folder.path) << name;
        }
        else if (c.uid == uid)
        {
            EXPECT_EQ (fallback, folder.path) << name;
        }
    }

    // The fallback is made private, and removed with the last lock in it.
    const auto folder = InstanceLock::chooseFolder (nullptr, uid, tmp.path);
    InstanceLock window ("app", folder), commandLine ("command line", folder);
    ASSERT_EQ (Result::entered, window.tryEnter()) << window.getError();
    ASSERT_EQ (Result::entered, commandLine.tryEnter()) << commandLine.getError();
    struct stat s;
    // lstat does not follow a symbolic link, so S_ISDIR proves that a real directory stands here.
    ASSERT_EQ (0, lstat (fallback.getFullPathName().toRawUTF8(), &s));
    EXPECT_TRUE (S_ISDIR (s.st_mode));
    EXPECT_EQ (0700u, s.st_mode & 0777u);
    // The first exit must leave the folder, since the other lock is still in it; the second takes
    // it away.
    window.exit();
    EXPECT_TRUE (fallback.isDirectory());
    commandLine.exit();
    EXPECT_FALSE (fallback.exists());

    // One that others may write into is not used.
    ASSERT_EQ (0, mkdir (fallback.getFullPathName().toRawUTF8(), 0700));
    // mkdir's mode is cut down by the umask, for example 0777 to 0755 under 022, so chmod sets the
    // open mode exactly.
    ASSERT_EQ (0, chmod (fallback.getFullPathName().toRawUTF8(), 0777));
    // folder was chosen before the directory was opened up, so the refusal comes from the lock
    // itself and not from chooseFolder.
    InstanceLock shared ("app", folder);
    EXPECT_EQ (Result::failed, shared.tryEnter());
    EXPECT_TRUE (shared.getError().contains (fallback.getFullPathName())) << shared.getError();
    EXPECT_EQ (0, fallback.getNumberOfChildFiles (juce::File::findFilesAndDirectories));
}

// A runtime folder reached through a symbolic link (a user's own setting) is
// used when the folder it names is the user's own and private, and the lock
// works through it; a link to a folder that others may enter, or another
// user's, is not used, and one opened up after it was chosen is refused.
TEST (InstanceLock, RuntimeFolderThroughASymbolicLinkOnlyWhenItNamesAPrivateFolderOfTheUsers)
{
    TempFolder tmp, home;
    const auto uid = static_cast<unsigned int> (getuid());
    const auto target = home.path.getChildFile ("run");
    const auto link = home.path.getChildFile ("run-link");
    ASSERT_EQ (0, mkdir (target.getFullPathName().toRawUTF8(), 0700));
    ASSERT_EQ (0, symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()));
    // realpath returns memory from malloc, hence std::free as the deleter. The comparison uses the
    // resolved path because the temp folder may itself lie behind a link.
    std::unique_ptr<char, decltype (&std::free)> resolved (realpath (target.getFullPathName().toRawUTF8(), nullptr), &std::free);
    ASSERT_NE (nullptr, resolved);

    const auto folder = InstanceLock::chooseFolder (link.getFullPathName().toRawUTF8(), uid, tmp.path);
    EXPECT_FALSE (folder.isFallback);
    EXPECT_EQ (juce::File (resolved.get()), folder.path);
    {
        // No exit call: the destructor at the end of the block must let go and remove the file.
        InstanceLock lock ("app", folder);
        ASSERT_EQ (Result::entered, lock.tryEnter()) << lock.getError();
        EXPECT_TRUE (target.getChildFile ("app.lock").existsAsFile());
    }
    EXPECT_FALSE (target.getChildFile ("app.lock").exists());

    EXPECT_TRUE (InstanceLock::chooseFolder (link.getFullPathName().toRawUTF8(), uid + 1, tmp.path).isFallback);

    ASSERT_EQ (0, chmod (target.getFullPathName().toRawUTF8(), 0755));
    EXPECT_TRUE (InstanceLock::chooseFolder (link.getFullPathName().toRawUTF8(), uid, tmp.path).isFallback);
    InstanceLock opened ("app", folder);
    EXPECT_EQ (Result::failed, opened.tryEnter());
    EXPECT_FALSE (target.getChildFile ("app.lock").exists());
}
#endif
