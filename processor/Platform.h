#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>
#include <unordered_set>

// Everything that depends on the operating system the plug-in runs on lives
// here, so the rest of the code speaks only of folders, paths and bundles.
namespace varlo::platform
{
    // The per-user folder "Ostrel Varlo" in the user's application data folder.
    juce::File userFolder();

    // Whether a path given in a setting names a file without reference to the
    // current folder.
    bool isAbsolutePath (const juce::String& path);

    // Sends one line to the debugger's output.
    void debugOutput (const juce::String& line);

    // The folders where VST3 effects are installed for this user and for
    // everyone, as full path names, in the order they are searched.
    juce::StringArray standardVst3Folders();

    // Whether two folder paths name the same folder by the file system's own
    // rule for the case of names.
    bool sameFolderPath (const juce::String& a, const juce::String& b);

    // The path without the separators it ends with; a root stays as it is.
    juce::String withoutTrailingSeparators (const juce::String& path);

    // The last component of a path (a bundle's file name with its extension).
    juce::String fileNameOf (const juce::String& path);

    // The folder's path with every link resolved, or an empty string when it
    // cannot be resolved. Two paths with the same real path are one folder.
    juce::String realPathOf (const juce::File& folder);

    // Whether a real path lies in one of the kernel's virtual file systems
    // (process, device and system views), whose trees are endless or change
    // under a walk and never hold installed effects.
    bool isKernelFileSystem (const juce::String& realPath);

    // Walks folder trees depth first, each folder's entries in the order the
    // system lists them, following links to folders. Unlike the framework's
    // own search it enters each real folder once over all the walks of one
    // object, so a link back up a tree, however it is entered, is never
    // followed round again, and it keeps out of the kernel's virtual file
    // systems.
    class FolderWalk
    {
    public:
        // Called for every entry of a folder; for a folder, answers whether to
        // enter it (the answer for a file is not used).
        using Visitor = std::function<bool (const juce::File& entry, bool isFolder)>;

        // Answers true when the caller wants to give up; may be empty. Asked
        // before each folder.
        using StopCheck = std::function<bool()>;

        explicit FolderWalk (StopCheck shouldStop = {});

        // False when the caller gave up.
        bool walk (const juce::File& folder, const Visitor&);

    private:
        StopCheck shouldStop;
        std::unordered_set<juce::String> seen;
    };

    // The folders that hold VST3 preset files: the user's own, then the ones
    // for everyone.
    juce::Array<juce::File> vst3PresetFolders();

    // The counterparts of the folders where effect makers install their
    // presets on other systems. A folder with no counterpart here is empty
    // (juce::File()).
    juce::File machineDataFolder();     // data installed for every user
    juce::File userDataFolder();        // the user's own application data
    juce::File programFilesFolder();    // add-on programs installed for every user
    juce::File sharedDocumentsFolder(); // documents shared between users

    // The folder that stands for the file system's root in the folders for
    // every user above: the root itself, unless tests point it at a folder of
    // their own.
    void setMachineRoot (const juce::File& root);

    // The permission bits of an existing file given to another file; false
    // when either cannot be reached.
    bool copyPermissions (const juce::File& from, const juce::File& to);

    // This process's id, and whether a process with the given id is running
    // (one that belongs to another user counts as running).
    int currentProcessId();
    bool isProcessRunning (int processId);

    // Holds an exclusive lock on a folder, shared with every other process
    // that locks the same folder, from construction until destruction. Taken
    // around a read-and-rewrite of a file that several processes change.
    class FolderLock
    {
    public:
        explicit FolderLock (const juce::File& folder);
        ~FolderLock();

        // False when the folder could not be opened or locked; the caller
        // then goes on without the other processes kept out.
        bool isLocked() const { return descriptor >= 0; }

        FolderLock (const FolderLock&) = delete;
        FolderLock& operator= (const FolderLock&) = delete;

    private:
        int descriptor = -1;
    };

    // Reads a file only when it is a regular file. It is opened so that the
    // opening cannot block, and checked through what was opened: a FIFO or a
    // device under a file's name would otherwise hold the reader (and any
    // lock it holds) until something else writes to it. False when the file
    // is missing, is not a regular file, cannot be read or is larger than
    // maxBytes.
    bool readRegularFile (const juce::File&, juce::MemoryBlock& bytes,
                          size_t maxBytes = (size_t) std::numeric_limits<int>::max());

    // The first `count` bytes of a regular file, or all of it when it is
    // shorter, by the same rule.
    bool readRegularFileStart (const juce::File&, juce::MemoryBlock& bytes, size_t count);

    // The text of a regular file of at most maxBytes, decoded as the framework
    // decodes a file's text (a byte-order mark chooses UTF-16 or is skipped);
    // empty when it is not read.
    juce::String readRegularTextFile (const juce::File&,
                                      size_t maxBytes = (size_t) std::numeric_limits<int>::max());
}
