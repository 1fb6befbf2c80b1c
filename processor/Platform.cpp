#include "processor/Platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <vector>

namespace varlo::platform
{
juce::File userFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Ostrel Varlo");
}

bool isAbsolutePath (const juce::String& path)
{
    return path.startsWithChar ('/');
}

void debugOutput (const juce::String& line)
{
    juce::Logger::outputDebugString (line);
}

juce::StringArray standardVst3Folders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    return { home.getChildFile (".vst3").getFullPathName(),
             "/usr/lib/vst3",
             "/usr/local/lib/vst3" };
}

bool sameFolderPath (const juce::String& a, const juce::String& b)
{
    return juce::File::areFileNamesCaseSensitive() ? a == b
                                                   : a.equalsIgnoreCase (b);
}

juce::String withoutTrailingSeparators (const juce::String& path)
{
    auto result = path;

    while (result.length() > 1 && result.endsWithChar ('/'))
        result = result.dropLastCharacters (1);

    return result;
}

juce::String fileNameOf (const juce::String& path)
{
    // Without checking the path, so a bare name or a relative path gives its
    // last component too.
    return juce::File::createFileWithoutCheckingPath (path).getFileName();
}

juce::String realPathOf (const juce::File& folder)
{
    char resolved[PATH_MAX];

    if (::realpath (folder.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};

    return juce::String::fromUTF8 (resolved);
}

bool isKernelFileSystem (const juce::String& realPath)
{
    for (const auto* root : { "/proc", "/sys", "/dev" })
        if (realPath == root || realPath.startsWith (juce::String (root) + "/"))
            return true;

    // The same views mounted somewhere else.
    constexpr long procMagic = 0x9fa0, sysMagic = 0x62656572;
    struct statfs info {};

    return ::statfs (realPath.toRawUTF8(), &info) == 0
        && (info.f_type == procMagic || info.f_type == sysMagic);
}

FolderWalk::FolderWalk (StopCheck s) : shouldStop (std::move (s)) {}

bool FolderWalk::walk (const juce::File& folder, const Visitor& visit)
{
    if (shouldStop != nullptr && shouldStop())
        return false;

    const auto realPath = realPathOf (folder);

    if (realPath.isEmpty() || isKernelFileSystem (realPath) || ! seen.insert (realPath).second)
        return true;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto isFolder = file.isDirectory();

        if (visit (file, isFolder) && isFolder && ! walk (file, visit))
            return false;
    }

    return true;
}

namespace
{
juce::CriticalSection machineRootLock;
juce::File machineRoot ("/");

juce::File underMachineRoot (const char* path)
{
    const juce::ScopedLock sl (machineRootLock);
    return machineRoot.getChildFile (path);
}
}

void setMachineRoot (const juce::File& root)
{
    const juce::ScopedLock sl (machineRootLock);
    machineRoot = root;
}

juce::Array<juce::File> vst3PresetFolders()
{
    return { juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/presets"),
             underMachineRoot ("usr/share/vst3/presets"),
             underMachineRoot ("usr/local/share/vst3/presets") };
}

juce::File machineDataFolder()
{
    return underMachineRoot ("usr/share");
}

juce::File userDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File programFilesFolder()
{
    return underMachineRoot ("opt");
}

juce::File sharedDocumentsFolder()
{
    // Users here share no documents folder.
    return {};
}

bool copyPermissions (const juce::File& from, const juce::File& to)
{
    struct stat info {};

    return ::stat (from.getFullPathName().toRawUTF8(), &info) == 0
        && ::chmod (to.getFullPathName().toRawUTF8(), info.st_mode & 07777) == 0;
}

int currentProcessId()
{
    return (int) ::getpid();
}

bool isProcessRunning (int processId)
{
    return processId > 0 && (::kill ((pid_t) processId, 0) == 0 || errno == EPERM);
}

FolderLock::FolderLock (const juce::File& folder)
{
    descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (descriptor < 0)
        return;

    int result;
    do { result = ::flock (descriptor, LOCK_EX); } while (result != 0 && errno == EINTR);

    if (result != 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
}

FolderLock::~FolderLock()
{
    if (descriptor >= 0)
        ::close (descriptor);     // closing lets the lock go
}

namespace
{
// A descriptor open for reading on a regular file, closed when it goes.
class RegularFileReader
{
public:
    explicit RegularFileReader (const juce::File& file)
    {
        const auto* path = file.getFullPathName().toRawUTF8();
        struct stat info {};

        // Checked before opening, so that nothing but a regular file is
        // opened at all; opened without blocking, since the name may have
        // changed hands in between (a FIFO's opening waits for a writer); and
        // checked again through the descriptor, which is what gets read.
        if (::stat (path, &info) != 0 || ! S_ISREG (info.st_mode))
            return;

        descriptor = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

        if (descriptor >= 0 && (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode)))
        {
            ::close (descriptor);
            descriptor = -1;
        }

        if (descriptor >= 0)
            sizeHint = (size_t) juce::jmax ((off_t) 0, info.st_size);
    }

    ~RegularFileReader()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    // The file's size when it was opened.
    size_t size() const noexcept { return sizeHint; }

    // Reads from the start until the end of the file or `limit` bytes,
    // whichever comes first; false on a read error.
    bool read (juce::MemoryBlock& bytes, size_t limit)
    {
        if (descriptor < 0)
            return false;

        // Read straight into the block, sized for the file as it was opened;
        // it grows only for a file that grows while it is read.
        juce::MemoryBlock data (juce::jmin (sizeHint, limit));
        size_t filled = 0;

        while (filled < limit)
        {
            if (filled == data.getSize())
                data.setSize (juce::jmin (limit, filled + juce::jmax ((size_t) 65536, filled / 2)));

            const auto got = ::read (descriptor, static_cast<char*> (data.getData()) + filled, data.getSize() - filled);

            if (got == 0)
                break;

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            filled += (size_t) got;
        }

        data.setSize (filled);
        bytes = std::move (data);
        return true;
    }

    RegularFileReader (const RegularFileReader&) = delete;
    RegularFileReader& operator= (const RegularFileReader&) = delete;

private:
    int descriptor = -1;
    size_t sizeHint = 0;
};
}

bool readRegularFile (const juce::File& file, juce::MemoryBlock& bytes, size_t maxBytes)
{
    RegularFileReader reader (file);

    // A file too large is refused by its size, before anything is read; one
    // byte more than allowed still tells a file that grew meanwhile.
    if (reader.size() > maxBytes)
        return false;

    juce::MemoryBlock read;
    const auto limit = maxBytes < std::numeric_limits<size_t>::max() ? maxBytes + 1 : maxBytes;

    if (! reader.read (read, limit) || read.getSize() > maxBytes)
        return false;

    bytes = std::move (read);
    return true;
}

bool readRegularFileStart (const juce::File& file, juce::MemoryBlock& bytes, size_t count)
{
    return RegularFileReader (file).read (bytes, count);
}

juce::String readRegularTextFile (const juce::File& file, size_t maxBytes)
{
    juce::MemoryBlock bytes;

    if (! readRegularFile (file, bytes, juce::jmin (maxBytes, (size_t) std::numeric_limits<int>::max())))
        return {};

    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
}
}
