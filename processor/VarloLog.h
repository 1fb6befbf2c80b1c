#pragma once

#include <juce_core/juce_core.h>

// Writes one diagnostic record: time of day, thread tag and text, appended to
// the log file (or the fallback file in the temporary folder) and sent to the
// debugger output. Never throws; callable from any thread but the audio thread.
void varloLog (const juce::String& text);

// The log file for the next record: VARLO_LOG_FILE when it names an absolute
// path, else "logs/varlo.log" in the per-user folder.
juce::File getLogFile();

// A name in double quotation marks, as log texts show names and paths, with
// its control characters escaped (see escapeForLog).
juce::String inQuotes (const juce::String& text);

// A name or path from outside (a saved state, a plug-in, a folder) made safe
// for a log text: a control character would start or break a record, so each
// becomes an escape (\n, \r, \t, \x1b, \u2028); everything else is kept.
juce::String escapeForLog (const juce::String& text);

// A name or path from outside made fit for a file that is read line by line
// (the trace and result files): each control character becomes a blank;
// text without one is returned as it is.
juce::String withControlsBlanked (const juce::String& text);

// Whether logging is on for this process (VARLO_LOG, read once).
bool isVarloLogEnabled();
