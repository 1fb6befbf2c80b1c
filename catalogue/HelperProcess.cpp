#include "catalogue/HelperProcess.h"

#include <csignal>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace varlo::scan
{
namespace
{
// The parent's id from /proc/<id>/stat ("id (name) state parent ..."); the
// name may hold blanks and brackets, so the fields are read after the last ')'.
int parentOf (int processId)
{
    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    return fields.size() > 1 ? fields[1].getIntValue() : 0;
}

// The same file: /proc/<id>/exe leads to the program the process runs, even
// when the file has been renamed since.
bool runsFile (int processId, const juce::File& executable)
{
    struct stat running {}, file {};
    const auto link = "/proc/" + juce::String (processId) + "/exe";

    return ::stat (link.toRawUTF8(), &running) == 0
        && ::stat (executable.getFullPathName().toRawUTF8(), &file) == 0
        && running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

std::mutex heldLock;
std::set<int> held;
}

bool canRun (const juce::File& executable)
{
    return executable.existsAsFile() && ::access (executable.getFullPathName().toRawUTF8(), X_OK) == 0;
}

bool isChildRunning (int processId, const juce::File& executable)
{
    return processId > 0 && parentOf (processId) == (int) ::getpid() && runsFile (processId, executable);
}

bool holdProcessId (int processId)
{
    const std::lock_guard<std::mutex> lock (heldLock);
    return held.insert (processId).second;
}

void releaseProcessId (int processId)
{
    const std::lock_guard<std::mutex> lock (heldLock);
    held.erase (processId);
}

void endChildProcess (int processId, const juce::File& executable)
{
    if (isChildRunning (processId, executable))
        ::kill ((pid_t) processId, SIGKILL);
}
}
