#include "catalogue/HelperProcess.h"

#include <csignal>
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
}

bool canRun (const juce::File& executable)
{
    return executable.existsAsFile() && ::access (executable.getFullPathName().toRawUTF8(), X_OK) == 0;
}

void endChildProcess (int processId)
{
    if (processId > 0 && parentOf (processId) == (int) ::getpid())
        ::kill ((pid_t) processId, SIGKILL);
}
}
