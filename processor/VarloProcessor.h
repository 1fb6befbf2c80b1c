#pragma once

#include "processor/Slot.h"
#include "catalogue/ScanFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace varlo::roll { struct ChainContext; }

// A SLOT of a saved state, accepted and waiting for the restore.
struct PendingSlot
{
    juce::PluginDescription description;
    juce::MemoryBlock hostedState;
    juce::String preset;
    float trim = 1.0f;
    bool bypassed = false;
    float lowHz = 200.0f;
    float highHz = 2000.0f;
    int bandMask = 7;
    int slopeIndex = 2;
    bool stateRefused = false; // its HOSTED_STATE could not be read
};

// One queued load of a restore.
struct LoadRequest
{
    int slotId = 0;
    juce::PluginDescription description;
    juce::MemoryBlock savedState;
    int generation = 0; // the slot's generation when the load was queued
};

// One slot as the editor sees it, copied under the chain lock.
struct SlotView
{
    int id = 0;
    int state = slotEmpty;
    juce::String name;
    juce::String maker;
    juce::String tag;
    juce::String preset;
    juce::String message;
    bool bypassed = false;
    bool loaded = false;
    bool arriving = false;
    float trimDb = 0.0f;
    juce::int64 installSerial = 0;
    float lowHz = 200.0f;
    float highHz = 2000.0f;
    int bandMask = 7;
    int slopeDb = 24;
    int soloBand = 0;
};

// Level matching as the editor reads it.
struct MatchStatus
{
    bool enabled = true;
    int state = 0;          // 0 off, 1 waiting for signal, 2 measuring, 3 held
    float gainDb = 0.0f;
    float inDb = -100.0f;
    float outDb = -100.0f;
    bool settling = false;
};

// The catalogue list as the editor reads it each tick.
struct ListStatus
{
    int version = 0;
    int count = 0;
    int remaining = 0;      // bundles still to catalogue
    bool scanning = false;
};

struct ChainSnapshot
{
    std::vector<SlotView> slots;
    int expandedSlotId = 0;
    juce::int64 chainVersion = 0;
    juce::String message;
};

// The plug-in object: one chain of slots, each hosting an installed VST3 effect.
class VarloProcessor : public juce::AudioProcessor,
                       public juce::ChangeBroadcaster,
                       public juce::AsyncUpdater,
                       public juce::Timer,
                       public juce::AudioProcessorListener
{
public:
    VarloProcessor();
    ~VarloProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    void handleAsyncUpdate() override;
    void timerCallback() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    //==============================================================================
    // Chain commands, on the message thread (roll and pick move themselves there).
    void rollIfEmpty();
    void roll (int slotId);
    void pick (int slotId, int listIndex, int listVersion);
    int addSlot();
    void removeSlot (int slotId);
    void moveSlot (int slotId, int direction);
    void setSlotBypassed (int slotId, bool shouldBeBypassed);
    void setExpandedSlot (int slotId);
    void setSlotBands (int slotId, float lowHz, float highHz, int bandMask, int slopeDb);
    void setSolo (int slotId, int band);
    void chainChanged (bool rematch);

    // Readable from any thread.
    ChainSnapshot getChainSnapshot();
    juce::AudioPluginInstance* getSlotPlugin (int slotId);
    int getNumSlots();
    int getMaxSlots() const noexcept { return maxSlots; }
    bool isRolling();

    // The kinds and makers of the ready slots other than `excludedSlotId`
    // (0 for none), as a roll weighs them.
    varlo::roll::ChainContext getChainContext (int excludedSlotId);

    //==============================================================================
    // Level matching.
    void setMatchEnabled (bool on);
    void recalibrate();
    MatchStatus getMatchStatus() const;
    void requestMatch (bool resetGain, bool fadeIn);
    void markAdjusted() noexcept;

    // The gain that brings a peak of peakOut to peakIn, within the trim range;
    // 1 when either is at or under the floor or the ratio is not finite.
    float trimRatio (float peakIn, float peakOut) const noexcept;

    //==============================================================================
    // Loading an effect into a slot (message thread).
    void loadIntoSlot (int slotId, const juce::PluginDescription&, juce::MemoryBlock savedState,
                       bool restoring, int generation);
    void setSlotState (int slotId, int state, const juce::String& message);

    //==============================================================================
    // Gives a hosted effect a mono or stereo layout on its main buses; true when
    // it then has at least one output channel.
    static bool configureBuses (juce::AudioPluginInstance&, const juce::AudioChannelSet&);
    static bool tryBusLayout (juce::AudioPluginInstance&, const juce::AudioChannelSet&);

    // Sums the latencies and tails of the effects that are heard and tells the
    // host when the latency changed (message thread).
    void updateLatencyAndTail();

    //==============================================================================
    // Chain presets: ".varlochain" files in the "presets" folder of the per-user folder.
    static juce::File getPresetsFolder();
    static juce::File getPresetFile (const juce::String& name);
    juce::String savePreset (const juce::String& name);
    bool loadPreset (const juce::String& name);
    bool deletePreset (const juce::String& name);
    void refreshPresetList();
    const juce::StringArray& getPresetNames() const noexcept { return presetNames; }
    int getPresetListVersion() const noexcept { return presetListVersion; }

    //==============================================================================
    // The catalogue list: asked for by the page, filled by a background job.
    void requestPluginList();
    void rescan();
    ListStatus getListStatus() const;
    juce::Array<juce::PluginDescription> getPluginList() const;
    void publishPluginList();

    //==============================================================================
    // The bodies of the pool jobs (pool thread).
    void runCatalogueJob (const class ProcessorJob&);
    void runRollJob (const class ProcessorJob&, int slotId, int generation);
    void runPrefetchJob (const class ProcessorJob&, int rollsWhenQueued);

    //==============================================================================
    // The scan folders as the editor shows them, and the one way to change them
    // (cleans the paths, saves them and asks for the catalogue again).
    varlo::catalogue::ScanFolders getScanFolders() const;
    void setScanFolders (const juce::StringArray& folders, bool useStandard);

    //==============================================================================
    // Raised at every chain change, restore and destruction: work queued
    // under an older value is stale.
    int getJobGeneration() const noexcept { return jobGeneration.load(); }

    //==============================================================================
    // The number of live processors in this process.
    static int getProcessorCount() noexcept;

private:
    friend struct VarloProcessorInspector; // the tests' view of the members

    void readSettings();
    void writeSessionHeader();
    void resizeBypassDelay();

    // The common start of a roll or pick: a new slot for slot id 0, then the
    // slot's generation raised. Returns the new generation, none without a slot.
    std::optional<int> beginSlotWork (int& slotId, bool rolling);

    Slot* findSlot (int slotId);
    int indexOfSlot (int slotId) const;

    // Audio path.
    void processChain (juce::AudioBuffer<float>&, juce::MidiBuffer&);
    void processSlot (Slot&, juce::AudioBuffer<float>&, juce::MidiBuffer&, int numSamples, double rate, bool& anyProcessed);
    bool runEffect (Slot&, const juce::AudioBuffer<float>& source, juce::MidiBuffer&, int numSamples);
    bool runEffectInPlace (Slot&, juce::AudioBuffer<float>&, juce::MidiBuffer&, int numSamples, double rate);
    void noteFinite (Slot&, bool finite) noexcept;
    void fitScratch (int numSamples) noexcept;
    bool chainMatcherMeasures() const noexcept;
    void measureArrival (Slot&, float slotInPeak, int outputChannels, bool finite, int numSamples, double rate);
    void finishArrival (Slot&);
    void runBypassDelay (juce::AudioBuffer<float>&, bool replaceWithDelayed) noexcept;
    void runChainMatcher (juce::AudioBuffer<float>&, float chainInPeak, int numSamples, bool anyProcessed);

    void startCatalogueJob();

    // Loading.
    void installPlugin (int slotId, std::unique_ptr<juce::AudioPluginInstance>, const juce::PluginDescription&,
                        juce::MemoryBlock savedState, bool restoring, int generation);
    void retirePlugin (int slotId, std::unique_ptr<juce::AudioPluginInstance>& oldInstance);

    // The steps of an install that touch the chain.
    struct InstallOutcome
    {
        juce::String presetName;    // in: the name chosen; out: the name the slot shows
        bool measuring = false;     // measured on arrival before it is heard
        bool installed = false;
        bool oldAudible = false;    // the effect it replaced was heard
        std::unique_ptr<juce::AudioPluginInstance> old;
    };

    bool isSlotCurrent (int slotId, int generation);
    void swapIntoSlot (int slotId, int generation, std::unique_ptr<juce::AudioPluginInstance>&,
                       const juce::PluginDescription&, bool restoring, InstallOutcome&);
    void readState (const juce::XmlElement&); // a VARLO_STATE element, from the host or a preset

    // The user changed the chain: a refused state is no longer what to save.
    void forgetRefusedState();

    // Rolling: the search on the pool thread, the spin before the load and
    // the prefetch of the next roll.
    void queueRollJob (int slotId, int generation);
    void postRollResult (int slotId, int generation, std::optional<juce::PluginDescription> chosen,
                         const juce::String& failure);
    void loadAfterSpin (int slotId, const juce::PluginDescription&, int generation);
    void schedulePrefetch();
    void startPrefetch();
    std::optional<juce::PluginDescription> takePrefetchedPick();
    void restoreChain();
    void pumpLoadQueue();

    // The end of a restoring load: true when it was the load under way, which
    // then no longer is. A load of an earlier restore that ends late is not.
    bool endRestoringLoad (int slotId, int generation);

    // Raised by the audio thread and the hosted effects' listener calls: a
    // report waits for the message thread, which polls for it.
    void reportPending() noexcept { reportsPending.store (true, std::memory_order_release); }

    // Slot set-up, with chainLock held (message thread).
    void prepareSlot (Slot&);
    void rebuildBuffers();
    void prepareSlotDsp (Slot&);
    bool slotNeedsSplit (const Slot&) const;

    //==============================================================================
    juce::CriticalSection chainLock;
    std::vector<std::unique_ptr<Slot>> slots;
    juce::AudioBuffer<float> scratch;
    juce::String lastMessage;
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false;
    int nextSlotId = 1;
    juce::int64 nextInstallSerial = 1;
    std::atomic<int> expandedSlotId { 0 };
    std::atomic<juce::int64> chainVersion { 1 };
    std::atomic<int> soloSlotId { 0 };
    std::atomic<int> soloBand { 0 };
    int maxSlots = 8;
    juce::AudioPluginFormatManager formatManager;
    juce::ThreadPool pool;
    std::atomic<int> jobGeneration { 0 };
    std::atomic<double> tailSeconds { 0.0 };
    std::atomic<bool> latencyChanged { false };
    std::atomic<juce::uint32> rollStartMs { 0 };
    std::atomic<int> rollsRequested { 0 };  // raised by every roll; a prefetch gives way to it
    std::atomic<bool> hostPlaying { false };

    juce::CriticalSection prefetchLock;
    juce::PluginDescription prefetched;
    bool prefetchedValid = false;

    juce::CriticalSection restoreLock;
    std::deque<LoadRequest> loadQueue;
    std::vector<PendingSlot> pendingSlots;
    int pendingExpandedIndex = -1;
    bool loadInFlight = false;
    int inFlightSlotId = 0;         // the slot and generation of the load under way:
    int inFlightGeneration = 0;     // only its own end lets the next load start
    std::atomic<bool> restorePending { false };
    std::atomic<bool> loadNext { false };

    // The last state block the host gave that carried the framework's XML
    // mark but could not be read; saved back as it is, and keeping the
    // editor from rolling into the empty chain, until the user changes the chain.
    juce::MemoryBlock refusedState;

    // Retired instances that wait for a newer one before they are destroyed
    // (retirePlugin says why); message thread only.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> retiredInstances;

    juce::StringArray presetNames;
    int presetListVersion = 0;

    mutable juce::CriticalSection listLock;
    juce::Array<juce::PluginDescription> pluginList;
    std::atomic<int> pluginListVersion { 0 };
    std::atomic<int> uncataloguedCount { 0 };
    std::atomic<bool> catalogueRunning { false };
    std::atomic<bool> catalogueRequested { false };
    std::atomic<int> catalogueRequests { 0 };      // raised by every request for the list
    std::atomic<juce::int64> listBuilds { 0 };     // numbers the builds of the list in the order they begin
    juce::int64 shownListBuild = 0;                // the build the list shown came from (listLock)

    //==============================================================================
    // Level matching.
    std::atomic<bool> matchEnabled { true };
    std::atomic<int> reportedState { 0 };
    std::atomic<float> reportedGainDb { 0.0f };
    std::atomic<float> reportedInDb { -100.0f };
    std::atomic<float> reportedOutDb { -100.0f };
    std::atomic<int> matchRequest { 0 };
    std::atomic<juce::uint32> lastAdjustMs { 0 };
    std::atomic<juce::uint32> firstAdjustMs { 0 };
    std::atomic<bool> adjusted { false };
    std::atomic<bool> settleRequested { false };
    std::atomic<bool> chainMatched { false };
    std::atomic<bool> nonFiniteSeen { false };
    std::atomic<bool> ceilingHit { false };
    std::atomic<bool> arrivalDone { false };
    bool arrivalMatch = true;
    double arrivalFadeMs = 200.0;
    double arrivalHoldCapSeconds = 10.0;
    int matchPhase = 1;
    float matchMaxIn = 0.0f;
    float matchMaxOut = 0.0f;
    float matchTarget = 1.0f;
    float matchGain = 1.0f;
    float matchApplied = 1.0f;
    double matchMeasured = 0.0;
    int matchFadeRemaining = 0;
    int matchFadeLength = 1;
    bool matchHoldTarget = false;
    double matchWindowSeconds = 1.5;
    double matchWindowStretch = 8.0;
    double matchFadeMs = 300.0;
    int settleMs = 3000;
    int settleCapMs = 12000;
    float floorGain = 0.001f;
    float minGain = 0.0631f;
    float maxGain = 15.85f;

    //==============================================================================
    // The audio thread cannot post messages on this platform without taking a
    // lock and allocating, so its reports are flags that a message-thread
    // timer looks at.
    struct ReportPoller : juce::Timer
    {
        explicit ReportPoller (VarloProcessor& p) : owner (p) {}
        void timerCallback() override;
        VarloProcessor& owner;
    };

    std::atomic<bool> reportsPending { false };
    ReportPoller reportPoller { *this };

    // The dry signal of a bypassed chain, delayed by the latency the host was told.
    juce::AudioBuffer<float> bypassDelay;
    int bypassDelayPos = 0;

    // Oversized blocks are processed in pieces; their MIDI passes through these.
    juce::MidiBuffer pieceMidiIn, pieceMidiOut;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VarloProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarloProcessor)
};
