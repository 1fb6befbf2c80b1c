/*
 * Builds diagnostic records and escapes outside text for them. varloLog stamps each record with
 * the time and a thread tag, sends it to the debugger and appends it to the log file. All of this
 * happens under one lock, so records from this process's threads never interleave. When the append
 * fails, the record goes to a file in the temporary folder instead.
 */
#include "processor/VarloLog.h"
#include "processor/Platform.h"
#include "processor/Settings.h"

#include <juce_events/juce_events.h>

bool isVarloLogEnabled()
{
    // Read once per process, so changing VARLO_LOG later has no effect on logging.
    static const bool enabled = varlo::settings::readSwitch ("VARLO_LOG", "1");
    return enabled;
}

namespace
{
// What starts or breaks a line where text is read line by line.
bool isControl (juce::juce_wchar c)
{
    // Covers the C0 controls, DEL, the C1 controls, and the Unicode line and paragraph separators.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

bool hasControls (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (isControl (p.getAndAdvance()))
            return true;

    return false;
}
}

juce::String escapeForLog (const juce::String& text)
{
    // Text without control characters is returned as it is, and no copy is built.
    if (! hasControls (text))
        return text;

    juce::String escaped;
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (! isControl (c))
            escaped << juce::String::charToString (c);
        else if (c == '\n')
            escaped << "\\n";
        else if (c == '\r')
            escaped << "\\r";
        else if (c == '\t')
            escaped << "\\t";
        else if (c < 0x100)
            escaped << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            escaped << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
    }

    return escaped;
}

juce::String withControlsBlanked (const juce::String& text)
{
    if (! hasControls (text))
        return text;

    juce::String blanked;
    blanked.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        blanked << juce::String::charToString (isControl (c) ? (juce::juce_wchar) ' ' : c);
    }

    return blanked;
}

juce::String inQuotes (const juce::String& text)
{
    return "\"" + escapeForLog (text) + "\"";
}

juce::File getLogFile()
{
    auto configured = varlo::settings::text ("VARLO_LOG_FILE").trim();

    // A relative path is ignored, since it would depend on the current folder.
    if (configured.isNotEmpty() && varlo::platform::isAbsolutePath (configured))
        return juce::File (configured);

    return varlo::platform::userFolder().getChildFile ("logs").getChildFile ("varlo.log");
}

namespace
{
juce::CriticalSection& logLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::String makeRecord (const juce::String& text)
{
    const auto now = juce::Time::getCurrentTime();
    // Both tags are four characters wide, which keeps the columns of the log aligned.
    const auto* tag = juce::MessageManager::existsAndIsCurrentThread() ? "msg " : "work";

    return now.formatted ("%H:%M:%S") + "." + juce::String (now.getMilliseconds()).paddedLeft ('0', 3)
         + " [" + tag + "] " + text + "\n";
}
}

void varloLog (const juce::String& text)
{
    if (! isVarloLogEnabled())
        return;

    try
    {
        // Serialises records from the different threads of this process.
        const juce::ScopedLock sl (logLock());

        const auto record = makeRecord (text);
        // The trailing newline is trimmed, since the debugger output takes one line.
        varlo::platform::debugOutput ("[Varlo] " + record.trimEnd());

        const auto file = getLogFile();
        // The folder is made before each record, so even the first record on a fresh machine is
        // not lost.
        file.getParentDirectory().createDirectory();

        if (! file.appendText (record))
            juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("varlo-fallback.log")
                .appendText (record);
    }
    catch (...)
    {
        // A diagnostic record is never worth a failure of its caller.
    }
}
