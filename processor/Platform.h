#pragma once

#include <juce_core/juce_core.h>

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
}
