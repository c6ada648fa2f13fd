// Voxmark Updater - the single-instance locks, one set per user session.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// A named lock that one process of the user holds at a time.
//
// Linux: an flock on "<name>.lock" in the user's runtime folder
// ($XDG_RUNTIME_DIR, or /tmp/voxmark-updater-<uid>, made 0700 and checked to
// be the user's own). The holder removes the file (and an emptied fallback
// folder) when it lets go; a process that locked a file removed meanwhile
// tries again, so two never both hold one name. A file left by a process that
// was killed is not held and is taken over.
//
// Windows: JUCE's InterProcessLock, the mutex that JUCE's own single-instance
// check of the window uses.
class InstanceLock
{
public:
    enum class Result
    {
        entered,
        heldByAnother,
        failed   // the folder or the file could not be made; see getError()
    };

    // In the user's runtime folder.
    explicit InstanceLock (const juce::String& name);
    ~InstanceLock();

    // Never waits.
    Result tryEnter();
    void exit();

    juce::String getError() const { return error; }

   #if JUCE_LINUX
    struct Folder
    {
        juce::File path;
        bool isFallback = false;    // ours to make, check and remove when empty
        bool mustBePrivate = false; // reached through a symbolic link: nobody else may enter it
    };

    // The folder for a user with this runtime folder setting (null when unset).
    static Folder chooseFolder (const char* xdgRuntimeDir, unsigned int uid, const juce::File& tmp);
    static Folder getUserFolder();

    // In `folder`; a runtime folder must exist.
    InstanceLock (const juce::String& name, const Folder& folder);
   #endif

private:
    const juce::String name;
    juce::String error;

   #if JUCE_LINUX
    bool makeFallbackFolder();

    Folder folder;
    juce::File lockFile;
    int descriptor = -1;
   #else
    juce::InterProcessLock lock;
    bool held = false;
   #endif

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
