/*
 * Picks a starting preset for a newly loaded effect and leaves the instance set to it.
 * choosePreset opens a TrialSession and first asks tryVendorPresets. Then it tries a shuffled list
 * of named factory programs and of VST3 preset files, matched by class id or by folder name. After
 * that come random parameter values, and finally program 0. Each candidate starts with
 * session.undo(), so a failed trial leaves nothing behind, and a candidate counts only when
 * session.changed sees the effect move. The name helpers reduce names to letter-and-digit keys
 * without noise words, so folder and plug-in names can match loosely.
 */
#include "roll/PresetChoice.h"
#include "processor/Platform.h"
#include "roll/ParameterRandomiser.h"
#include "roll/PluginSnapshot.h"
#include "roll/VendorPresets.h"
#include "roll/VstPresetIndex.h"

namespace
{
// One candidate of the factory-program and preset-file stage.
struct PresetTrial
{
    int programIndex = -1;   // 1 or more for a factory program, -1 for a file
    juce::File file;
};

const juce::StringArray& noiseWords()
{
    // Tokens dropped whole when building a name key.
    static const juce::StringArray words { "mono", "stereo", "lite", "live", "x64", "vst3", "plugin",
                                           "component", "setup", "setups", "library", "ghz" };
    return words;
}

// A null parameter reads as 0 so indices line up with getParameters().
std::vector<float> parameterValues (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;

    for (auto* parameter : instance.getParameters())
        values.push_back (parameter != nullptr ? parameter->getValue() : 0.0f);

    return values;
}

// The values that changed between two reads of the host's parameter cache
// around a call: what that call wrote (a program change writes the program
// parameter).
PluginSnapshot::WrittenValues writtenBetween (const std::vector<float>& before, const std::vector<float>& after)
{
    PluginSnapshot::WrittenValues written;

    // Exact comparison, so even a tiny write is recorded; only indices present in both reads are
    // compared.
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (! juce::exactlyEqual (before[i], after[i]))
            written.emplace_back ((int) i, after[i]);

    return written;
}

std::vector<PresetTrial> collectTrials (TrialSession& session, const juce::PluginDescription& description,
                                        int programs)
{
    auto& instance = session.getInstance();
    std::vector<PresetTrial> trials;

    // Program 0 is skipped as the starting point, and so are programs with default-like names.
    // With programs at 1, no program trials are added.
    for (int index = 1; index < programs; ++index)
        if (! isDefaultLikeName (getProgramDisplayName (instance, index)))
            trials.push_back ({ index, {} });

    juce::MemoryBlock ownPreset;
    auto hasView = false;

    try
    {
        hasView = withVst3View (instance, [&] (const auto& view) { ownPreset = view.getPreset(); });
    }
    catch (...)
    {
        hasView = true;   // the view is there; the effect threw while saving its preset
    }

    // Without the VST3 view there are no preset files to try.
    if (! hasView)
        return trials;

    // Files whose class id equals the effect's own, ignoring case.
    const auto classId = presetClassId (ownPreset);
    const auto index = getVstPresetIndex();

    if (classId.isNotEmpty())
        for (const auto& entry : index)
            if (entry.classId.equalsIgnoreCase (classId))
                trials.push_back ({ -1, entry.file });

    // Folder-name matching is used only when neither programs nor class-id matches gave a trial.
    if (trials.empty())
        for (const auto& entry : index)
            if (namesMatch (entry.folderName, description.name))
                trials.push_back ({ -1, entry.file });

    return trials;
}

bool programTakes (TrialSession& session, int programIndex, juce::String& name)
{
    auto& instance = session.getInstance();
    // Reading the parameter cache around the program change lets changed() discount the program
    // parameter's own write.
    const auto before = parameterValues (instance);
    instance.setCurrentProgram (programIndex);
    const auto written = writtenBetween (before, parameterValues (instance));

    const auto current = instance.getCurrentProgram();
    name = getProgramDisplayName (instance, programIndex);

    // changed() runs only after both cheap checks pass; a throw from it is caught by choosePreset.
    return current != 0 && ! isDefaultLikeName (name) && session.changed (written);
}
}

juce::String getProgramDisplayName (juce::AudioPluginInstance& instance, int programIndex)
{
    const auto name = instance.getProgramName (programIndex).trim();

    if (name.isNotEmpty())
        return name;

    // An unnamed program 2 out of 5 shows as "Program 3"; with fewer than 2 programs the name is
    // "Default state".
    return instance.getNumPrograms() < 2 ? juce::String ("Default state")
                                         : "Program " + juce::String (programIndex + 1);
}

bool isDefaultLikeName (const juce::String& name)
{
    // "  Init Patch" becomes "init patch" and is default-like, while "Initial Bass" is not.
    const auto n = name.trim().toLowerCase();

    return n.isEmpty()
        || n == "default" || n == "default state" || n == "init" || n == "initial"
        || n == "initialize" || n == "initialise"
        || n.startsWith ("init ") || n.startsWith ("default ");
}

juce::String nameKey (const juce::String& text)
{
    juce::StringArray tokens;
    // For example, "Big-Room Verb (Stereo) x64" splits into big, room, verb, stereo and x64, and
    // gives the key "bigroomverb".
    tokens.addTokens (text.toLowerCase(), " -_/\\.()[]{}", {});

    juce::String key;

    for (const auto& token : tokens)
    {
        if (token.isEmpty() || noiseWords().contains (token))
            continue;

        for (auto c : token)
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                key += juce::String::charToString (c);
    }

    return key;
}

bool namesMatch (const juce::String& a, const juce::String& b)
{
    const auto ka = nameKey (a);
    const auto kb = nameKey (b);

    if (ka.isEmpty() || kb.isEmpty())
        return false;

    // Containment needs both keys longer than 5: "bigroomverb" matches "bigroom", but "room"
    // matches only "room".
    return ka == kb || (ka.length() > 5 && kb.length() > 5 && (ka.contains (kb) || kb.contains (ka)));
}

juce::Array<juce::File> findMatchingFolders (const juce::File& folder, const juce::String& pluginName)
{
    juce::Array<juce::File> matches;

    // Looks at direct child folders only.
    if (folder.isDirectory())
        for (const auto& child : folder.findChildFiles (juce::File::findDirectories, false))
            if (namesMatch (child.getFileName(), pluginName))
                matches.add (child);

    return matches;
}

bool applyPresetFile (juce::AudioPluginInstance& instance, const juce::File& file)
{
    // A preset is read whole on the message thread: anything larger than a
    // sane preset, or anything but a regular file, is skipped unread.
    juce::MemoryBlock bytes;

    // A failed read or an empty file is not tried.
    if (! varlo::platform::readRegularFile (file, bytes, (size_t) maxPresetFileBytes) || bytes.isEmpty())
        return false;

    auto took = false;

    // Fails without the VST3 view, or when setPreset reports false.
    if (! withVst3View (instance, [&] (const auto& view) { took = view.setPreset (bytes); }) || ! took)
        return false;

    // The host does not read the parameters back after a preset write, and
    // would send its stale values over the preset at the next block: a state
    // round trip makes it read them.
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    // An empty state read is not written back.
    if (! state.isEmpty())
        instance.setStateInformation (state.getData(), (int) state.getSize());

    return true;
}

PresetChoice choosePreset (juce::AudioPluginInstance& instance, const juce::PluginDescription& description,
                           double sampleRate, int blockSize)
{
    TrialSession session (instance, sampleRate, blockSize);
    const auto programs = juce::jmax (1, instance.getNumPrograms());

    // Seeded from the instance address and the clock, so two instances loaded together draw
    // differently.
    juce::Random random ((juce::int64) reinterpret_cast<juce::pointer_sized_int> (&instance)
                         ^ juce::Time::getHighResolutionTicks());

    if (auto vendor = tryVendorPresets (session, description, random); vendor.found)
        return vendor;

    auto trials = collectTrials (session, description, programs);

    // Shuffles every order with equal chance: for 3 trials, entry 2 swaps with one of 0–2, then
    // entry 1 swaps with one of 0–1.
    for (auto k = (int) trials.size() - 1; k >= 1; --k)
        std::swap (trials[(size_t) k], trials[(size_t) random.nextInt (k + 1)]);

    for (size_t p = 0; p < trials.size(); ++p)
    {
        const auto& trial = trials[p];
        // Each trial starts from the entry snapshot.
        session.undo();

        try
        {
            if (trial.programIndex >= 1)
            {
                if (juce::String name; programTakes (session, trial.programIndex, name))
                    return { true, name, trial.programIndex, programs };
            }
            else if (applyPresetFile (instance, trial.file) && session.changed())
            {
                // Reports the trial's place in the shuffled list and the number of trials.
                return { true, trial.file.getFileNameWithoutExtension(), (int) p, (int) trials.size() };
            }
        }
        catch (...) {}   // a trial the effect threw on did not take
    }

    if (auto randomised = randomiseParameters (session, random); randomised.found)
        return randomised;

    // randomiseParameters has already undone on failure; this puts the snapshot back once more
    // before settling on program 0.
    session.undo();

    try
    {
        // Reading the name may throw through the instance, hence the fixed fallback label.
        return { true, getProgramDisplayName (instance, 0), 0, programs };
    }
    catch (...)
    {
        return { true, "Default state", 0, programs };
    }
}
