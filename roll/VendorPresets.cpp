/*
 * Applies vendor preset candidates to a hosted plug-in instance and keeps one that takes.
 * tryVendorPresets shuffles the cached candidates, then for each one resets the session with undo,
 * hands the candidate to the applier for its source, and keeps the first the session judges as
 * changed. The nksf applier pulls the component and controller state out of a RIFF chunk and
 * passes them to setStateInformation, wrapped as the framework's VST3 state XML. The other three
 * appliers map preset values to parameters by name, ID, position or number and set them through
 * setParameter, which records each written value for the session's check.
 */
#include "roll/VendorPresets.h"
#include "roll/PresetFiles.h"
#include "processor/Platform.h"

#include <cmath>

namespace
{
using WrittenValues = PluginSnapshot::WrittenValues;

juce::uint32 readLittleEndian32 (const juce::uint8* p)
{
    return juce::ByteOrder::littleEndianInt (p);
}

juce::uint64 readLittleEndian64 (const juce::uint8* p)
{
    return juce::ByteOrder::littleEndianInt64 (p);
}

juce::String parameterIdOf (const juce::AudioProcessorParameter& parameter)
{
    // Only hosted parameters carry an ID; any other parameter can be matched by name or number
    // alone.
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    return {};
}

// Sets a value the preset gave; false, with nothing written, for a value
// that is not a finite number (the clamp lets NaN through).
bool setParameter (juce::AudioProcessorParameter& parameter, float value, WrittenValues& written)
{
    if (! std::isfinite (value))
        return false;

    // For example, 1.7 becomes 1.0 and -0.2 becomes 0.0; written records the clamped value, not
    // the preset's.
    const auto clamped = juce::jlimit (0.0f, 1.0f, value);
    // The gesture brackets the single change so the host sees it as one edit.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (clamped);
    parameter.endChangeGesture();
    // written is what session.changed later judges, as pairs of parameter index and value.
    written.emplace_back (parameter.getParameterIndex(), clamped);
    return true;
}

// The texts of a Waves parameter list: every blank, tab, CR or LF ends a
// token, so empty tokens keep their places.
juce::StringArray splitAtEverySeparator (const juce::String& text)
{
    juce::StringArray tokens;
    juce::String token;

    // For example, "1  2\n" gives "1", "", "2", "": the empty token keeps the second parameter's
    // place, so 2 lands on the third parameter.
    for (auto c : text)
    {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
            tokens.add (token);
            token.clear();
        }
        else
        {
            token += juce::String::charToString (c);
        }
    }

    // The text after the last separator is always added, so an empty text gives one empty token.
    tokens.add (token);
    return tokens;
}

// The parameter a Goodhertz property names by a leading number, as the
// framework reads an integer from a text. A name without digits names none:
// read as 0 it would land every named property on the first parameter.
juce::AudioProcessorParameter* parameterByNumber (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // rest only decides whether a digit follows an optional sign; the number itself is read from
    // the whole name.
    auto rest = name.trimStart();

    if (rest.startsWithChar ('-') || rest.startsWithChar ('+'))
        rest = rest.substring (1);

    if (! juce::CharacterFunctions::isDigit (rest[0]))
        return nullptr;

    // For example, "12abc" reads as 12, while "-3" reads as -3, which isPositiveAndBelow rejects
    // like any number at or past the parameter count.
    const auto number = name.getIntValue();
    const auto& parameters = instance.getParameters();

    return juce::isPositiveAndBelow (number, parameters.size()) ? parameters[number] : nullptr;
}

bool applyCandidate (juce::AudioPluginInstance& instance, const PresetCandidate& candidate, WrittenValues& written)
{
    // Every enumerator returns here; the false below only covers a source value outside the
    // enumeration.
    switch (candidate.source)
    {
        case PresetSource::nks:       return applyNksPreset (instance, candidate);
        case PresetSource::vpreset:   return applyValhallaPreset (instance, candidate, written);
        case PresetSource::xps:       return applyWavesPreset (instance, candidate, written);
        case PresetSource::goodhertz: return applyGoodhertzPreset (instance, candidate, written);
    }

    return false;
}
}

bool readNksState (const juce::File& file, juce::MemoryBlock& componentState, juce::MemoryBlock& controllerState)
{
    // The whole file is read, so it must be of a size a preset can have.
    juce::MemoryBlock data;

    if (! varlo::platform::readRegularFile (file, data, (size_t) maxPresetFileBytes)
        || data.getSize() < 32 || std::memcmp (data.getData(), "RIFF", 4) != 0)
        return false;

    // Every length below comes from the file: all of it is checked against
    // the bytes really there, in 64-bit arithmetic that cannot wrap.
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto length = (juce::uint64) data.getSize();

    // dataStart points at a chunk's data. The RIFF header takes 12 bytes and the first chunk's id
    // and size the next 8, so the first data starts at 20, with the id at dataStart - 8 and the
    // size at dataStart - 4.
    for (juce::uint64 dataStart = 20; dataStart <= length;)
    {
        const auto size = (juce::uint64) readLittleEndian32 (bytes + dataStart - 4);

        // A chunk that claims more bytes than remain fails the whole file rather than being
        // skipped.
        if (size > length - dataStart)
            return false;

        // The PCHK data holds the component size at offset 4 and the controller size at 12, both
        // 64-bit little-endian, with the states from offset 20. size must cover those 20 bytes
        // before they are read.
        if (std::memcmp (bytes + dataStart - 8, "PCHK", 4) == 0 && size >= 20)
        {
            const auto component = readLittleEndian64 (bytes + dataStart + 4);
            const auto controller = readLittleEndian64 (bytes + dataStart + 12);

            // Both states must fit in the chunk after its 20-byte head. A PCHK with an empty
            // component state does not count, and the search goes on to later chunks.
            if (component != 0 && component <= size - 20 && controller <= size - 20 - component)
            {
                componentState.append (bytes + dataStart + 20, (size_t) component);

                if (controller != 0)
                    controllerState.append (bytes + dataStart + 20 + component, (size_t) controller);

                return true;
            }
        }

        // Chunks are padded to an even length; for example, a chunk of size 5 with data at 20 puts
        // the next chunk's data at 20 + 5 + 1 + 8 = 34.
        dataStart += size + (size & 1) + 8;
    }

    return false;
}

bool applyNksPreset (juce::AudioPluginInstance& instance, const PresetCandidate& candidate)
{
    juce::MemoryBlock component, controller;

    // Nothing is handed to the instance unless a component state was found.
    if (! readNksState (candidate.file, component, controller))
        return false;

    // The form in which the framework's VST3 hosting keeps a VST3 state.
    juce::XmlElement state ("VST3PluginState");
    // Each block is stored base64-encoded as the text of its element; the IEditController element
    // is left out when the file had no controller state.
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    if (! controller.isEmpty())
        state.createNewChildElement ("IEditController")->addTextElement (controller.toBase64Encoding());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    // Returns true once the state is handed over, whatever the instance did with it. Nothing is
    // added to written, so tryVendorPresets leaves the judgement to session.changed.
    instance.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

bool applyValhallaPreset (juce::AudioPluginInstance& instance, const PresetCandidate& candidate, WrittenValues& written)
{
    const auto root = varlo::roll::readPresetXml (candidate.file);

    if (root == nullptr)
        return false;

    const auto& parameters = instance.getParameters();
    auto count = 0;

    for (int i = 0; i < root->getNumAttributes(); ++i)
    {
        const auto key = nameKey (root->getAttributeName (i));

        // Attributes that describe the preset rather than a parameter are skipped, compared by
        // nameKey like the parameter names.
        if (key.isEmpty() || key == "pluginversion" || key == "presetname")
            continue;

        const auto text = root->getAttributeValue (i);
        const auto number = text.getDoubleValue();

        // "nan" or "inf" reads as such a number: no value to give.
        if (! std::isfinite (number))
            continue;

        // The first parameter whose name or ID has the attribute's key takes the value. The break
        // leaves any later parameter with the same key untouched, even when nothing was set.
        for (auto* parameter : parameters)
        {
            if (parameter == nullptr
                || (nameKey (parameter->getName (128)) != key && nameKey (parameterIdOf (*parameter)) != key))
                continue;

            auto value = (float) number;

            // A number in 0..1 is taken as already normalised; anything else, such as "440", goes
            // through the parameter's own parsing of the original text.
            if (value < 0.0f || value > 1.0f)
                value = parameter->getValueForText (text);

            if (setParameter (*parameter, value, written))
                ++count;

            break;
        }
    }

    return count > 0;
}

bool applyWavesPreset (juce::AudioPluginInstance& instance, const PresetCandidate& candidate, WrittenValues& written)
{
    const auto root = varlo::roll::readPresetXml (candidate.file);

    if (root == nullptr)
        return false;

    using varlo::roll::childIgnoringCase;
    // candidate.index is the number addWavesPresets gave the preset, counted the same way
    // findPresetElement counts.
    const auto* list = childIgnoringCase (childIgnoringCase (findPresetElement (*root, candidate.index), "PresetData"),
                                          "Parameters");

    if (list == nullptr)
        return false;

    const auto tokens = splitAtEverySeparator (list->getAllSubText());
    // In a "States" list each token is a number scaled by 1000, so "500" gives 0.5; otherwise the
    // token is the parameter's display text.
    const auto states = list->getStringAttribute ("Type").equalsIgnoreCase ("States");
    const auto& parameters = instance.getParameters();
    auto count = 0;

    // Tokens map to parameters by position, so the j-th token sets the j-th parameter; extra
    // tokens or extra parameters are ignored.
    for (int j = 0; j < juce::jmin (parameters.size(), tokens.size()); ++j)
    {
        auto* parameter = parameters[j];
        const auto token = tokens[j].trim();

        // A "*" or empty token leaves its parameter as it is.
        if (parameter == nullptr || token.isEmpty() || token == "*")
            continue;

        const auto value = states ? (float) (tokens[j].getDoubleValue() / 1000.0)
                                  : parameter->getValueForText (tokens[j]);

        if (setParameter (*parameter, value, written))
            ++count;
    }

    return count > 0;
}

bool applyGoodhertzPreset (juce::AudioPluginInstance& instance, const PresetCandidate& candidate, WrittenValues& written)
{
    const auto* values = candidate.values.getDynamicObject();

    if (values == nullptr)
        return false;

    const auto& parameters = instance.getParameters();
    auto count = 0;

    // Each property name is tried first as a hosted parameter ID and only then as a parameter
    // number, so an ID made of digits wins over the same number.
    for (const auto& property : values->getProperties())
    {
        const auto name = property.name.toString();
        juce::AudioProcessorParameter* target = nullptr;

        for (auto* parameter : parameters)
            if (parameter != nullptr && parameterIdOf (*parameter) == name) { target = parameter; break; }

        if (target == nullptr)
            target = parameterByNumber (instance, name);

        if (target == nullptr)
            continue;

        // Each value goes through the parameter's text parsing, so a number is read as display
        // text, not as a normalised value.
        if (setParameter (*target, target->getValueForText (property.value.toString()), written))
            ++count;
    }

    return count > 0;
}

PresetChoice tryVendorPresets (TrialSession& session, const juce::PluginDescription& description, juce::Random& random)
{
    auto candidates = findVendorPresets (description);
    const auto count = (int) candidates.size();

    // Swapping each position i with a random one from 0..i shuffles the list so that every order
    // is equally likely, given a uniform nextInt.
    for (auto i = count - 1; i >= 1; --i)
        std::swap (candidates[(size_t) i], candidates[(size_t) random.nextInt (i + 1)]);

    for (int n = 0;; ++n)
    {
        // undo runs before each trial and once more after the last failed one. Each candidate
        // therefore starts from the snapshot, and a run with no success leaves it restored; with
        // no candidates it still runs once.
        session.undo();

        if (n == count)
            return {};

        const auto& candidate = candidates[(size_t) n];

        try
        {
            WrittenValues written;

            // n is the candidate's place in the shuffled order, and count is how many candidates
            // there were.
            if (applyCandidate (session.getInstance(), candidate, written) && session.changed (written))
                return { true, candidate.name, n, count };
        }
        catch (...) {}   // a candidate the effect threw on did not take
    }
}
