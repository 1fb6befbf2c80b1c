#include "processor/VarloLog.h"
#include "processor/Platform.h"
#include "processor/Settings.h"

#include <juce_events/juce_events.h>

bool isVarloLogEnabled()
{
    static const bool enabled = varlo::settings::readSwitch ("VARLO_LOG", "1");
    return enabled;
}

juce::String inQuotes (const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::File getLogFile()
{
    auto configured = varlo::settings::text ("VARLO_LOG_FILE").trim();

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
        const juce::ScopedLock sl (logLock());

        const auto record = makeRecord (text);
        varlo::platform::debugOutput ("[Varlo] " + record.trimEnd());

        const auto file = getLogFile();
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
