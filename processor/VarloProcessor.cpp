// VarloProcessor: construction, destruction, preparation, bus layouts and the
// framework's plain queries.

#include "processor/VarloProcessor.h"
#include "processor/StoredFile.h"
#include "processor/MessageThreadAccess.h"
#include "processor/Platform.h"
#include "processor/Settings.h"
#include "processor/VarloLog.h"
#include "catalogue/ScannerPool.h"
#include "editor/VarloWebEditor.h"

namespace
{
// Counts the live VarloProcessor objects in this process. The destructor ends the helper processes
// only when the last one goes.
std::atomic<int> processorCount { 0 };

constexpr const char* versionText = VARLO_VERSION_TEXT;

// The time this file was compiled, as "Aug 21 2026 10:46:46".
juce::String buildStamp()
{
    // __DATE__ pads a one-digit day with a second blank, and the replace collapses that to one.
    return juce::String (__DATE__ " " __TIME__).replace ("  ", " ");
}

juce::String hostApplicationName()
{
    // Only the file name of the host's executable is kept, not its folder.
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
}
}

VarloProcessor::VarloProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      pool (juce::ThreadPoolOptions{}.withThreadName ("Varlo scanner").withNumberOfThreads (1))
{
    formatManager.addFormat (new juce::VST3PluginFormat());

    // Work posted from other threads holds weak references; the shared
    // pointer behind them is made here, once, rather than racily by the first.
    masterReference.getSharedPointer (this);

    // Settings are read before anything that depends on them. The session header then records
    // where this session's log goes.
    readSettings();
    refreshPresetList();
    writeSessionHeader();

    reportPoller.startTimer (20);
    ++processorCount;
}

VarloProcessor::~VarloProcessor()
{
    // Raised first, so every chain-tied job fails its generation check and gives up while the pool
    // is drained.
    ++jobGeneration;

    stopTimer();
    reportPoller.stopTimer();
    cancelPendingUpdate();

    // Interrupts the running job and waits up to 10 seconds for it, before the slots it may touch
    // are freed.
    pool.removeAllJobs (true, 10000);

    // Only the last processor in the process ends the shared helpers; while other processors live,
    // the helpers stay.
    if (--processorCount == 0)
        varlo::scan::killHelpers();

    const MessageThreadAccess access;
    const juce::ScopedLock sl (chainLock);

    for (auto& slot : slots)
    {
        if (slot->instance != nullptr)
        {
            // Listening stops before the instance is destroyed. Resources are released only when
            // prepareToPlay has finished and no releaseResources has followed it.
            slot->instance->removeListener (this);

            if (prepared)
                slot->instance->releaseResources();
        }
    }

    slots.clear();
    retiredInstances.clear();
    // Turns every weak reference held by pending work into null, which ProcessorJob takes as a
    // reason to stop.
    masterReference.clear();
}

int VarloProcessor::getProcessorCount() noexcept
{
    return processorCount.load();
}

void VarloProcessor::readSettings()
{
    using namespace varlo::settings;

    matchEnabled = readSwitch ("VARLO_MATCH", "1");
    // Milliseconds are scaled by 0.001: the default 1500 gives 1.5 seconds, clamped to 0.1 to 30
    // seconds.
    matchWindowSeconds = readDouble ("VARLO_MATCH_WINDOW_MS", "1500", 0.1, 30.0, 0.001);
    matchFadeMs = readDouble ("VARLO_MATCH_FADE_MS", "300", 0.0, 5000.0);
    // The default of -60 dB becomes a gain of 0.001.
    floorGain = decibelsToGain (readDouble ("VARLO_MATCH_FLOOR_DB", "-60", -120.0, -20.0));
    minGain = decibelsToGain (readDouble ("VARLO_MATCH_MIN_DB", "-24", -60.0, 0.0));
    maxGain = decibelsToGain (readDouble ("VARLO_MATCH_MAX_DB", "24", 0.0, 60.0));
    settleMs = readInt ("VARLO_MATCH_SETTLE_MS", "3000", 200, 60000);
    // The cap never falls below the settle time. Example: a settle of 20000 ms with the default
    // cap of 12000 gives a cap of 20000.
    settleCapMs = juce::jmax (settleMs, readInt ("VARLO_MATCH_SETTLE_CAP_MS", "12000", 1000, 120000));
    arrivalMatch = readSwitch ("VARLO_ARRIVAL_MATCH", "1");
    arrivalFadeMs = readDouble ("VARLO_ARRIVAL_FADE_MS", "200", 0.0, 5000.0);
    arrivalHoldCapSeconds = readDouble ("VARLO_ARRIVAL_HOLD_CAP_MS", "10000", 1.0, 120.0, 0.001);
    maxSlots = readInt ("VARLO_MAX_SLOTS", "8", 1, 16);
}

void VarloProcessor::writeSessionHeader()
{
    const auto logFile = getLogFile();
    const auto wrapper = juce::String (getWrapperTypeDescription (wrapperType));
    const auto host = juce::PluginHostType().getHostDescription();
    const auto exe = escapeForLog (hostApplicationName());

    // logEnabled reads VARLO_LOG afresh, while the logger itself keeps its first reading.
    const juce::StringArray lines {
        juce::Time::getCurrentTime().toString (true, true, true, false),
        "build:      " + buildStamp(),
        "wrapper:    " + wrapper,
        "host:       " + juce::String (host),
        "exe:        " + exe,
        "logEnabled: " + juce::String (varlo::settings::readSwitch ("VARLO_LOG", "1") ? "yes" : "no"),
        "logFile:    " + escapeForLog (logFile.getFullPathName()),
        "logWritable:" + juce::String (logFile.getParentDirectory().hasWriteAccess() ? "yes" : "no")
    };

    // The folder is made first: on a fresh machine nothing else has made it yet,
    // and the header would be lost.
    const auto folder = varlo::platform::userFolder();
    folder.createDirectory();
    const auto header = folder.getChildFile ("last-session.txt");

    // The header file is replaced each time a processor is made, so it shows only the latest
    // session, with CR LF line ends.
    if (! varlo::files::replaceWithText (header, lines.joinIntoString ("\n") + "\n"))
        varloLog ("varlo: FAILED to write " + escapeForLog (header.getFullPathName()));

    varloLog ("==== session start: Varlo v" + juce::String (versionText) + " (" + wrapper + ") ====");
    varloLog ("host: " + juce::String (host) + " | exe: " + exe);
    varloLog ("log file: " + escapeForLog (logFile.getFullPathName()));
}

//==============================================================================
void VarloProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    const MessageThreadAccess access;
    const juce::ScopedLock sl (chainLock);

    // A non-positive rate falls back to 44100 and the block size is at least 1, so the buffers
    // sized from them are never empty.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    // Cleared for the length of the preparation and set again only once every step below is done.
    prepared = false;

    // Effects are prepared first, because rebuildBuffers takes its width from their channel counts
    // after configureBuses.
    for (auto& slot : slots)
        prepareSlot (*slot);

    rebuildBuffers();
    resizeBypassDelay();

    // Room for the MIDI of a block longer than prepared, which runs in pieces.
    pieceMidiIn.ensureSize (8192);
    pieceMidiOut.ensureSize (8192);

    requestMatch (true, true);
    prepared = true;
}

void VarloProcessor::releaseResources()
{
    const MessageThreadAccess access;
    const juce::ScopedLock sl (chainLock);

    prepared = false;

    for (auto& slot : slots)
        if (slot->instance != nullptr)
            slot->instance->releaseResources();

    // The working buffers are freed here, and prepareToPlay sizes them again.
    scratch.setSize (0, 0);
    bypassDelay.setSize (0, 0);
}

void VarloProcessor::resizeBypassDelay()
{
    const auto channels = juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels());
    const auto length = juce::jmax (0, getLatencySamples());

    // Reshaped only when the channel count or the latency changes, and then cleared with its
    // position reset. A total latency of 0 gives an empty buffer.
    if (bypassDelay.getNumChannels() != channels || bypassDelay.getNumSamples() != length)
    {
        bypassDelay.setSize (channels, length);
        bypassDelay.clear();
        bypassDelayPos = 0;
    }
}

bool VarloProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    // Input must match output, so a layout with a disabled input, or with mono in and stereo out,
    // is refused.
    return in == out;
}

//==============================================================================
const juce::String VarloProcessor::getName() const            { return "Varlo"; }
// Summed in updateLatencyAndTail from the effects that are loaded and not bypassed.
double VarloProcessor::getTailLengthSeconds() const           { return tailSeconds.load(); }
bool VarloProcessor::acceptsMidi() const                      { return true; }
bool VarloProcessor::producesMidi() const                     { return true; }
bool VarloProcessor::hasEditor() const                        { return true; }
juce::AudioProcessorEditor* VarloProcessor::createEditor()    { return new VarloWebEditor (*this); }
// A single fixed program; program changes and renames are ignored.
int VarloProcessor::getNumPrograms()                          { return 1; }
int VarloProcessor::getCurrentProgram()                       { return 0; }
void VarloProcessor::setCurrentProgram (int)                  {}
const juce::String VarloProcessor::getProgramName (int)       { return "Varlo"; }
void VarloProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework calls this to make each new plug-in instance.
    return new VarloProcessor();
}
