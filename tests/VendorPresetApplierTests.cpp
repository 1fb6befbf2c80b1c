// The vendor preset appliers on a test effect of the project's own, hosted as
// a real VST3 bundle: what the effect holds afterwards, and that a preset
// that does not take leaves it as it was.

#include "tests/PresetFolderSupport.h"
#include "tests/PresetTestSupport.h"
#include "tests/Watchdog.h"
#include "roll/VendorPresets.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varlo::test;

namespace
{
// The single plug-in type in the bundle holding the module that VARLO_VENDOR_EFFECT_MODULE names.
// Tests use it both to create instances and, in asValhalla, as the base of a description under a
// vendor's name.
juce::PluginDescription vendorEffect()
{
    return describeBundle (bundleOfModule (VARLO_VENDOR_EFFECT_MODULE));
}

// The effect's saved plain values, "mix drive tone time", as text.
juce::String plainValues (juce::AudioPluginInstance& instance)
{
    // Values set through parameters reach the effect at its next block, so one block runs before
    // the state is read. Without it a value set a moment earlier could be missing from the text.
    runOneBlock (instance);
    const auto xml = juce::parseXML (stateText (instance));

    // A state that does not parse yields a marker string rather than a crash, so the comparison
    // fails with readable output.
    if (xml == nullptr)
        return "(no state)";

    juce::StringArray values;

    // The four values are read in the effect's parameter order (mix, drive, tone, time), each
    // shown with three decimals. A missing attribute reads as 0 and gives "0.000". A mix of 25
    // gives "25.000".
    for (const auto* id : { "mix", "drive", "tone", "time" })
        values.add (juce::String (xml->getDoubleAttribute (id), 3));

    return values.joinIntoString (" ");
}

// A RIFF file of the given chunks, each an identifier and its data (an odd
// size is padded).
juce::MemoryBlock riff (const std::vector<std::pair<const char*, juce::MemoryBlock>>& chunks, const char* magic = "RIFF")
{
    // The header is 12 bytes: the magic, an overall size left at zero, then "NIKS". The first
    // chunk's size therefore sits at bytes 16 to 19, which the case aChunkSizeNearTheTopOfItsRange
    // overwrites.
    juce::MemoryOutputStream out;
    out.write (magic, 4);
    out.writeInt (0);
    out.write ("NIKS", 4);

    for (const auto& [id, data] : chunks)
    {
        out.write (id, 4);
        // The chunk size counts the data only, never the pad byte, and is written little-endian as
        // MemoryOutputStream::writeInt writes it.
        out.writeInt ((int) data.getSize());
        out << data;

        // An odd size such as "odd" (3 bytes) gets one zero byte, so the next chunk starts on an
        // even offset.
        if ((data.getSize() & 1) != 0)
            out.writeByte (0);
    }

    return out.getMemoryBlock();
}

// PCHK data: 4 unread bytes, the two lengths as written, then the bytes.
juce::MemoryBlock pchk (juce::uint64 componentLength, juce::uint64 controllerLength, const juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream out;
    // The 4 bytes before the lengths. Both lengths are then written as 64-bit values exactly as
    // given and never checked against the data, so a case can make them disagree.
    out.writeInt (1);
    out.writeInt64 ((juce::int64) componentLength);
    out.writeInt64 ((juce::int64) controllerLength);
    out << bytes;
    return out.getMemoryBlock();
}

juce::MemoryBlock text (const char* t)
{
    // The bytes of the text without its terminating zero; text ("compctl") is 7 bytes.
    return { t, std::strlen (t) };
}

// One file shape for readNksState. The bytes are built when the test runs; read is the expected
// return, and component and controller are the expected contents as text ("" when empty).
struct NksCase
{
    const char* label;
    std::function<juce::MemoryBlock()> bytes;
    bool read;
    const char* component;
    const char* controller;
};

class NksReading : public ::testing::TestWithParam<NksCase> {};

TEST_P (NksReading, FindsTheFirstUsableStateChunk)
{
    const auto& c = GetParam();
    const auto file = tempFile ("preset.nksf");
    writeFile (file, c.bytes());

    juce::MemoryBlock component, controller;
    // Even when reading fails, both outputs must end empty, as the failing cases expect "".
    EXPECT_EQ (readNksState (file, component, controller), c.read);
    EXPECT_EQ (component.toString(), c.component);
    EXPECT_EQ (controller.toString(), c.controller);
}

// pchk (4, 3, "compctl") splits into "comp" and "ctl". In the wrapping case, 2^64 - 3 plus 7 wraps
// to 4, which fits within the 7 data bytes, so only a check of each length on its own refuses it;
// the second chunk is then read. The case truncated to 31 bytes cuts a 48-byte file (12 + 8 + 20 +
// 7, plus 1 pad). Each case's label becomes its test name.
INSTANTIATE_TEST_SUITE_P (Files, NksReading, ::testing::Values (
    NksCase { "componentAndController", [] { return riff ({ { "PCHK", pchk (4, 3, text ("compctl")) } }); }, true, "comp", "ctl" },
    NksCase { "afterAnOddChunkAndItsPad",
              [] { return riff ({ { "NISI", text ("odd") }, { "PCHK", pchk (4, 3, text ("compctl")) } }); }, true, "comp", "ctl" },
    NksCase { "noControllerState", [] { return riff ({ { "PCHK", pchk (4, 0, text ("comp")) } }); }, true, "comp", "" },
    NksCase { "anEmptyComponentIsPassedOver",
              [] { return riff ({ { "PCHK", pchk (0, 3, text ("ctl")) }, { "PCHK", pchk (4, 0, text ("next")) } }); },
              true, "next", "" },
    NksCase { "lengthsThatWrapAroundArePassedOver",
              [] { return riff ({ { "PCHK", pchk (~(juce::uint64) 0 - 2, 7, text ("compctl")) },
                                  { "PCHK", pchk (4, 0, text ("next")) } }); }, true, "next", "" },
    NksCase { "aComponentLongerThanItsChunk", [] { return riff ({ { "PCHK", pchk (9, 0, text ("comp")) } }); }, false, "", "" },
    NksCase { "aChunkRunningPastTheEnd",
              [] { auto b = riff ({ { "PCHK", pchk (4, 0, text ("comp")) } }); b.setSize (b.getSize() - 1); return b; },
              false, "", "" },
    NksCase { "aChunkSizeNearTheTopOfItsRange",
              [] { auto b = riff ({ { "NISI", text ("data") } }); b[16] = b[17] = b[18] = b[19] = (char) 0xff; return b; },
              false, "", "" },
    NksCase { "otherMagic", [] { return riff ({ { "PCHK", pchk (4, 3, text ("compctl")) } }, "RIFX"); }, false, "", "" },
    NksCase { "shorterThan32Bytes",
              [] { auto b = riff ({ { "PCHK", pchk (4, 3, text ("compctl")) } }); b.setSize (31); return b; }, false, "", "" }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (NksPreset, AFileLargerThanASanePresetIsNotRead)
{
    const auto file = tempFile ("large.nksf");
    writeFile (file, riff ({ { "PCHK", pchk (4, 0, text ("comp")) } }));
    // resize_file pads with zeros after a valid chunk, so the only reason left to refuse the file
    // is its size, one byte over maxPresetFileBytes.
    std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) maxPresetFileBytes + 1);

    juce::MemoryBlock component, controller;
    EXPECT_FALSE (readNksState (file, component, controller));
}

// The state an NKS file carries is the effect's own: taken from one instance,
// it becomes what another holds.
TEST (NksPreset, TheEffectTakesTheStateOfTheFile)
{
    auto source = createInstanceOf (vendorEffect());
    // Parameter 1 is drive. Its plain value equals the normalized 0.7 here, as the expected
    // "0.700" shows.
    source->getParameters()[1]->setValue (0.7f);
    runOneBlock (*source);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    // The hosted instance's state is read as XML whose IComponent and IEditController elements
    // carry the two parts in Base64. They are decoded so they can be packed into a PCHK chunk.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    juce::MemoryBlock component, controller;
    component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {}));
    controller.fromBase64Encoding (xml->getChildElementAllSubText ("IEditController", {}));
    ASSERT_FALSE (component.isEmpty());

    // Component bytes then controller bytes, back to back; the two lengths in the PCHK data mark
    // where one ends.
    juce::MemoryBlock both (component);
    both.append (controller.getData(), controller.getSize());

    // The fields are the source, the file, the name shown, the index within the file, and the
    // values (empty here).
    PresetCandidate candidate { PresetSource::nks, tempFile ("Warm.nksf"), "Warm", 0, {} };
    writeFile (candidate.file, riff ({ { "PCHK", pchk (component.getSize(), controller.getSize(), both) } }));

    auto target = createInstanceOf (vendorEffect());
    ASSERT_TRUE (applyNksPreset (*target, candidate));
    // Only drive moved in the source, so the target shows drive alone and the other three at their
    // default 0.
    EXPECT_EQ (plainValues (*target), "0.000 0.700 0.000 0.000");
}

struct ValuesCase
{
    const char* label;
    PresetSource source;
    juce::String content;          // the file's text, or the values as JSON
    // The preset's position within the file, counted as the applier counts; 0 where the file holds
    // one preset.
    int index;
    bool applied;
    const char* values;            // the effect's plain values afterwards
};

class ValueApplier : public ::testing::TestWithParam<ValuesCase> {};

TEST_P (ValueApplier, SetsTheValuesItNames)
{
    const auto& c = GetParam();
    auto instance = createInstanceOf (vendorEffect());

    PresetCandidate candidate { c.source, tempFile ("preset"), "Any", c.index, {} };

    // Goodhertz values come from candidate.values, not from a file. "$Name" placeholders stand for
    // the hosted parameter identifiers, which are only known once an instance exists, so each is
    // replaced by its identifier. The cast assumes every parameter is a
    // HostedAudioProcessorParameter.
    if (c.source == PresetSource::goodhertz)
    {
        // The effect's identifiers as its host knows them.
        auto json = c.content;

        for (auto* parameter : instance->getParameters())
            json = json.replace ("$" + parameter->getName (32),
                                 dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID());

        candidate.values = juce::JSON::parse (json);
    }
    else
    {
        writeFile (candidate.file, c.content);
    }

    // The applier records what it wrote here; these tests check only the result and the effect's
    // values.
    PluginSnapshot::WrittenValues written;
    auto applied = false;

    switch (c.source)
    {
        case PresetSource::vpreset:   applied = applyValhallaPreset (*instance, candidate, written); break;
        case PresetSource::xps:       applied = applyWavesPreset (*instance, candidate, written); break;
        case PresetSource::goodhertz: applied = applyGoodhertzPreset (*instance, candidate, written); break;
        // NKS presets are applied as whole state, not as values, so this source leaves applied
        // false.
        case PresetSource::nks:       break;
    }

    EXPECT_EQ (applied, c.applied);
    EXPECT_EQ (plainValues (*instance), c.values);
}

// The file holds two Preset elements with an Other element between them. Index 0 is "A" (9 9 9 9),
// index 1 is "B", and index 2 names none, as wavesPresetWithoutData expects. "B" spells presetdata
// and PARAMETERS in other letter cases, and the expectations show it is still read.
juce::String waves (const juce::String& parameters, const juce::String& type = {})
{
    const auto typeAttribute = type.isEmpty() ? juce::String() : " Type=\"" + type + "\"";
    return "<PresetChunkXMLTree><Preset Name=\"A\"><PresetData><Parameters>9 9 9 9</Parameters></PresetData></Preset>"
           "<Other/><Preset Name=\"B\"><PresetHeader/><presetdata><PARAMETERS" + typeAttribute + ">" + parameters
         + "</PARAMETERS></presetdata></Preset></PresetChunkXMLTree>";
}

// In the Waves cases "50 0.25 * 0.75", the star skips tone, leaving it 0. In "50  0.25" the empty
// position between the blanks is tone's, so 0.25 lands on time. With Type "states", values are
// thousandths of the normalized range: 500 gives mix 50.000 and 1000 gives tone 1.000, and surplus
// tokens beyond the four parameters are ignored. Goodhertz "3" is the parameter at position 3,
// time.
INSTANTIATE_TEST_SUITE_P (Presets, ValueApplier, ::testing::Values (
    ValuesCase { "valhallaByNameSkippingItsHeader", PresetSource::vpreset,
                 R"(<ValhallaRoom pluginVersion="0.5" presetName="0.5" Mix="0.25" Width="0.5"/>)", 0, true,
                 "25.000 0.000 0.000 0.000" },
    ValuesCase { "valhallaTextOutOfRangeReadByTheParameter", PresetSource::vpreset,
                 R"(<ValhallaRoom Mix="75 %" Drive="0.4"/>)", 0, true, "75.000 0.400 0.000 0.000" },
    ValuesCase { "valhallaNothingItKnows", PresetSource::vpreset, R"(<ValhallaRoom Width="0.5"/>)", 0, false,
                 "0.000 0.000 0.000 0.000" },
    ValuesCase { "valhallaMalformed", PresetSource::vpreset, R"(<ValhallaRoom Mix="0.5)", 0, false,
                 "0.000 0.000 0.000 0.000" },
    // A value that is not a finite number is no value: passed over, and not
    // counted as one applied.
    ValuesCase { "valhallaNotANumberPassedOver", PresetSource::vpreset, R"(<V Drive="nan" Tone="0.5"/>)", 0, true,
                 "0.000 0.000 0.500 0.000" },
    ValuesCase { "valhallaOnlyNonFiniteValues", PresetSource::vpreset, R"(<V Drive="NaN" Mix="inf" Time="-1e999"/>)", 0,
                 false, "0.000 0.000 0.000 0.000" },
    // Shapes that once hid deep nesting from the reader's check.
    ValuesCase { "valhallaStrayQuoteInATag", PresetSource::vpreset,
                 R"(<V Drive="0.5"><a")" + juce::String::repeatedString ("<b>", 200000), 0, false, "0.000 0.000 0.000 0.000" },
    ValuesCase { "valhallaDeclarationTwoElementsDeep", PresetSource::vpreset,
                 R"(<V Drive="0.5"><P><![x)" + juce::String::repeatedString ("<b>", 200000), 0, false,
                 "0.000 0.000 0.000 0.000" },
    ValuesCase { "valhallaUndeclaredEntityReadingIntoAComment", PresetSource::vpreset,
                 R"(<V Drive="&x"><!-- ;" >)" + juce::String::repeatedString ("<b>", 200000) + "-->", 0, false,
                 "0.000 0.000 0.000 0.000" },
    ValuesCase { "valhallaBareDocumentType", PresetSource::vpreset, "<!DOCTYPE V>\n<V Drive=\"0.5\"/>", 0, true,
                 "0.000 0.500 0.000 0.000" },
    ValuesCase { "valhallaDocumentTypeWithAnOutsideFile", PresetSource::vpreset,
                 "<!DOCTYPE V SYSTEM \"outside.dtd\"><V Drive=\"0.5\"/>", 0, false, "0.000 0.000 0.000 0.000" },
    ValuesCase { "wavesByPositionSkippingAStar", PresetSource::xps, waves ("50 0.25 * 0.75"), 1, true,
                 "50.000 0.250 0.000 0.750" },
    ValuesCase { "wavesTwoBlanksLeaveAPositionEmpty", PresetSource::xps, waves ("50  0.25"), 1, true,
                 "50.000 0.000 0.250 0.000" },
    ValuesCase { "wavesStatesInThousandthsAndSurplusTokens", PresetSource::xps, waves ("500 250 1000 0 9 9", "states"), 1,
                 true, "50.000 0.250 1.000 0.000" },
    ValuesCase { "wavesStatesNotFinitePassedOver", PresetSource::xps, waves ("nan 250 inf 0", "states"), 1, true,
                 "0.000 0.250 0.000 0.000" },
    ValuesCase { "wavesPresetWithoutData", PresetSource::xps, waves ("50"), 2, false, "0.000 0.000 0.000 0.000" },
    ValuesCase { "goodhertzByIdentifierAndNumber", PresetSource::goodhertz, R"({"$Drive": "0.6", "3": "0.2"})", 0, true,
                 "0.000 0.600 0.000 0.200" },
    // A name that is neither an identifier nor a number names no parameter.
    ValuesCase { "goodhertzNamesWithoutDigits", PresetSource::goodhertz, R"({"mix": "40", "tone": "0.5"})", 0, false,
                 "0.000 0.000 0.000 0.000" },
    ValuesCase { "goodhertzNumbersOutOfRange", PresetSource::goodhertz, R"({"5": "0.5", "-1": "0.5"})", 0, false,
                 "0.000 0.000 0.000 0.000" },
    ValuesCase { "goodhertzEmpty", PresetSource::goodhertz, "{}", 0, false, "0.000 0.000 0.000 0.000" }),
    [] (const auto& info) { return std::string (info.param.label); });

// The description the vendor finders see: the test effect under a vendor's
// name, with its presets in that vendor's folder.
juce::PluginDescription asValhalla (const juce::StringArray& presets)
{
    // Presets are written as "Preset 1", "Preset 2" and so on, in the given order, into the vendor
    // folder under the machine root, which points at the temporary folder.
    const auto folder = pointMachineRootAtTemp().getChildFile ("usr/share/Valhalla DSP, LLC/ValhallaTest");

    for (int i = 0; i < presets.size(); ++i)
        writeFile (folder.getChildFile ("Preset " + juce::String (i + 1) + ".vpreset"), presets[i]);

    auto description = vendorEffect();
    // Only the maker and name change, so the finders look in the Valhalla folder while the
    // instance created from vendorEffect stays the test effect.
    description.manufacturerName = "Valhalla DSP";
    description.name = "ValhallaTest";
    return description;
}

// The vendor stage of a choice on the instance, in a session of its own that
// has ended when this returns.
PresetChoice tryVendorPresetsOn (juce::AudioPluginInstance& instance, const juce::PluginDescription& description,
                                 juce::int64 seed)
{
    // A seeded generator makes any random choice repeat from run to run. The session is destroyed
    // on return, so callers see the effect after the session has ended.
    juce::Random random (seed);
    TrialSession session (instance, 48000.0, 512);
    return tryVendorPresets (session, description, random);
}

TEST (TryVendorPresets, KeepsTheFirstThatChangesTheEffect)
{
    // Preset 1 sets drive to its current 0 and changes nothing, and preset 2 names no known
    // parameter. Preset 3 is the first to change the effect, so its name is kept. The index is
    // only checked to lie within 0 to 2.
    const auto description = asValhalla ({ R"(<V Drive="0"/>)", R"(<V Width="1"/>)", R"(<V Drive="0.5"/>)" });
    auto instance = createInstanceOf (vendorEffect());
    const auto choice = tryVendorPresetsOn (*instance, description, 7);

    EXPECT_TRUE (choice.found);
    EXPECT_EQ (choice.name, "Preset 3");
    EXPECT_EQ (choice.count, 3);
    EXPECT_TRUE (juce::isPositiveAndBelow (choice.index, 3));
    EXPECT_EQ (plainValues (*instance), "0.000 0.500 0.000 0.000");
}

// Presets that apply without changing anything, or do not apply: the effect
// ends as the snapshot had it, value for value and byte for byte.
TEST (TryVendorPresets, NothingTakenLeavesTheEffectAsTheSnapshotHadIt)
{
    // Preset 1 sets tone to the 0.4 it already holds, preset 2 names nothing the effect knows, and
    // preset 3 is malformed. None changes the effect, so the snapshot taken before must match the
    // one after.
    const auto description = asValhalla ({ R"(<V Tone="0.4"/>)", R"(<V Width="1"/>)", R"(<V Mix="0.3)" });
    auto instance = createInstanceOf (vendorEffect());
    instance->getParameters()[2]->setValue (0.4f);
    runOneBlock (*instance);
    const auto before = captureSnapshot (*instance);
    const auto choice = tryVendorPresetsOn (*instance, description, 1);

    EXPECT_FALSE (choice.found);
    // When nothing is taken, both index and count are reported as 0.
    EXPECT_EQ (choice.index, 0);
    EXPECT_EQ (choice.count, 0);

    const auto after = captureSnapshot (*instance);
    EXPECT_EQ (after.stateBytes, before.stateBytes);
    EXPECT_EQ (after.parameterValues, before.parameterValues);
    EXPECT_EQ (plainValues (*instance), "0.000 0.000 0.400 0.000");
}

// A preset whose only value is not a number does not take, and the effect
// keeps its own.
TEST (TryVendorPresets, APresetOfNonFiniteValuesIsNotFound)
{
    // The only value is "nan", which is passed over, so the preset names nothing applicable.
    const auto description = asValhalla ({ R"(<V Drive="nan"/>)" });
    auto instance = createInstanceOf (vendorEffect());

    EXPECT_FALSE (tryVendorPresetsOn (*instance, description, 3).found);
    EXPECT_EQ (plainValues (*instance), "0.000 0.000 0.000 0.000");
}

// A processing instruction followed by text made the framework's parser loop
// for ever, on the message thread during an install.
TEST (TryVendorPresets, AnInstructionAmongElementsIsRefusedWithoutHanging)
{
    // A processing instruction followed by text "y" inside the element.
    const auto description = asValhalla ({ R"(<V Drive="0.5"><?x?>y</V>)" });
    auto instance = createInstanceOf (vendorEffect());
    PresetCandidate candidate { PresetSource::vpreset, {}, "Preset 1", 0, {} };
    // The path written by asValhalla, found through the finder; at throws if nothing was found, so
    // the test fails instead of reading an empty candidate.
    candidate.file = findVendorPresets (description).at (0).file;

    // Starting at true proves that a false result came from the call, not from the initial value.
    auto applied = true;
    PluginSnapshot::WrittenValues written;
    ASSERT_TRUE (finishesWithin (10000, [&] { applied = applyValhallaPreset (*instance, candidate, written); }));
    EXPECT_FALSE (applied);
    EXPECT_EQ (plainValues (*instance), "0.000 0.000 0.000 0.000");
}

// Without candidates nothing is drawn from the caller's generator.
TEST (TryVendorPresets, WithoutCandidatesTheGeneratorIsLeftAlone)
{
    // No presets are laid out, and the effect's own name matches no vendor folder.
    pointMachineRootAtTemp();
    auto instance = createInstanceOf (vendorEffect());
    juce::Random random (5), same (5);

    TrialSession session (*instance, 48000.0, 512);
    const auto choice = tryVendorPresets (session, vendorEffect(), random);

    EXPECT_FALSE (choice.found);
    // Two generators with the same seed must give the same next number, which holds only if
    // nothing was drawn from the first.
    EXPECT_EQ (random.nextInt(), same.nextInt());
}
}
