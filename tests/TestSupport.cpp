/*
 * Shared helpers for the tests. Each process gets a private temporary root with its own HOME and
 * TMPDIR. The hosted VST3 test effects are found from their module paths and loaded, and their
 * parameters are set by name. Message-thread work is pumped until a condition holds or a deadline
 * passes. The effect helpers chain from Effect to bundle, description and instance, and the log
 * helpers read the log file as lines or as text.
 */
#include "tests/TestSupport.h"
#include "processor/Platform.h"
#include "processor/VarloLog.h"
#include "catalogue/ScanFolders.h"

#include <cstdlib>

namespace varlo::test
{
juce::File makeProcessSandbox()
{
    // mkdtemp replaces the six X characters in place, so pattern must be a writable array.
    char pattern[] = "/tmp/varlo-test-XXXXXX";
    const auto* made = ::mkdtemp (pattern);
    jassert (made != nullptr);

    const juce::File root (made);
    // HOME and TMPDIR are pointed into the new root and XDG_CONFIG_HOME is cleared, so per-user
    // paths derived from them land inside the sandbox for the rest of the process.
    const auto home = root.getChildFile ("home");
    const auto tmp = root.getChildFile ("tmp");
    home.createDirectory();
    tmp.createDirectory();

    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    return root;
}

juce::File userFolder()
{
    return varlo::platform::userFolder();
}

// Captures the variable's current value, if it is set, so the destructor can restore it; an empty
// optional unsets the variable for the scope.
ScopedEnv::ScopedEnv (const char* n, std::optional<juce::String> value)
    : name (n)
{
    if (const auto* old = std::getenv (n))
        previous = juce::String::fromUTF8 (old);

    if (value)
        ::setenv (n, value->toRawUTF8(), 1);
    else
        ::unsetenv (n);
}

// A variable that was unset before is unset again rather than left empty.
ScopedEnv::~ScopedEnv()
{
    if (previous)
        ::setenv (name.toRawUTF8(), previous->toRawUTF8(), 1);
    else
        ::unsetenv (name.toRawUTF8());
}

juce::File bundleOf (Effect effect)
{
    const char* module = nullptr;

    // The module paths come from the build as macros, and each names the .so inside a bundle.
    switch (effect)
    {
        case Effect::gain:    module = VARLOTESTGAIN_MODULE; break;
        case Effect::latency: module = VARLOTESTLATENCY_MODULE; break;
        case Effect::mono:    module = VARLOTESTMONO_MODULE; break;
        case Effect::midi:    module = VARLOTESTMIDI_MODULE; break;
    }

    return bundleOfModule (module);
}

juce::File bundleOfModule (const char* modulePath)
{
    // Name.vst3/Contents/x86_64-linux/Name.so
    return juce::File (modulePath).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::File folderWithCopyOf (const juce::File& bundleOrModule)
{
    // Accepts either a bundle folder or a module file inside one, and copies the bundle into an
    // effects folder under the temporary directory; repeated calls share that folder.
    const auto bundle = bundleOrModule.isDirectory() ? bundleOrModule : bundleOfModule (bundleOrModule.getFullPathName().toRawUTF8());
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("effects");
    folder.createDirectory();
    bundle.copyDirectoryTo (folder.getChildFile (bundle.getFileName()));
    return folder;
}

void allowTestEffects()
{
    varlo::catalogue::ScanPathSettings settings;
    // Allows only the folder four levels above the gain bundle, switches the standard locations
    // off, and saves the settings.
    settings.folders.add (bundleOf (Effect::gain).getParentDirectory().getParentDirectory()
                              .getParentDirectory().getParentDirectory().getFullPathName());
    settings.useStandard = false;
    settings.save();
}

juce::PluginDescription describe (Effect effect)
{
    return describeBundle (bundleOf (effect));
}

juce::PluginDescription describeBundle (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    // A bundle is expected to yield exactly one type; if none is found, a blank description is
    // returned.
    jassert (found.size() == 1);
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (Effect effect, double sampleRate, int blockSize)
{
    return createInstanceOf (describe (effect), sampleRate, blockSize);
}

std::unique_ptr<juce::AudioPluginInstance> createInstanceOf (const juce::PluginDescription& description,
                                                             double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::String error;
    // The error text is discarded, so a failed load shows up only as a null pointer, which callers
    // assert against.
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

namespace
{
juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // Names are compared at up to 100 characters; a missing name throws, so a mistyped parameter
    // fails the test.
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return *p;

    throw std::runtime_error ("no parameter " + name.toStdString());
}

void setNormalised (juce::AudioPluginInstance& instance, const juce::String& name, float value)
{
    // setValue changes the value without telling the host, unlike turnGainKnob below.
    parameter (instance, name).setValue (value);
}
}

void setGainDb (juce::AudioPluginInstance& instance, float decibels)
{
    // Maps -60 dB to 0 and +30 dB to 1; for example, 0 dB gives 60 / 90 ≈ 0.667.
    setNormalised (instance, "Gain", (decibels + 60.0f) / 90.0f);
}

void setPoison (juce::AudioPluginInstance& instance, int mode)
{
    // Modes 0, 1 and 2 map to 0, 0.5 and 1.
    setNormalised (instance, "Poison", (float) mode / 2.0f);
}

void turnGainKnob (juce::AudioPluginInstance& instance, float decibels)
{
    parameter (instance, "Gain").setValueNotifyingHost ((decibels + 60.0f) / 90.0f);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The condition is tested before each 5 ms dispatch slice. Once the deadline passes it is
    // tested one last time, so a result that arrives in the final slice still counts.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

std::string testName (const juce::String& label)
{
    juce::String name;
    // Every character that is not a letter or digit becomes an underscore, so "no types" becomes
    // no_types.
    for (auto c : label)
        name += juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : juce::String ("_");
    return name.toStdString();
}

juce::StringArray readLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    // Blank lines, including a trailing one, are dropped.
    lines.removeEmptyStrings (false);
    return lines;
}

juce::StringArray logLines()
{
    return readLines (getLogFile());
}

bool logContains (const juce::String& text)
{
    // Searches the whole file as one string, so the text may span a line break.
    return getLogFile().loadFileAsString().contains (text);
}
}
