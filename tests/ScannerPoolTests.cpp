// The helper pool in a process that has no VarloScanner beside its
// executable (this test program), the pool's size rule, and what a helper's
// reply may put into the catalogue.

#include "catalogue/ScanProtocol.h"
#include "catalogue/ScannerPool.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::test;
namespace scan = varlo::scan;

// The cases pin the rule: take half the count, rounded down, then hold it between one and four; 7
// processors give 3, and 0 or 1 still give 1.
TEST (HelperPool, ConnectionsAreHalfTheLogicalProcessorsFromOneToFour)
{
    const struct { int processors, connections; } cases[] {
        { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 6, 3 }, { 7, 3 }, { 8, 4 }, { 16, 4 }, { 64, 4 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (scan::connectionCountFor (c.processors), c.connections) << c.processors << " logical processors";
}

// The test executable has no helper beside it, so the pool must stay empty and every scan must
// report noHelper rather than fail.
TEST (HelperPool, WithoutAHelperEveryRequestIsLeftToTheHostAndTheLackIsLoggedOnce)
{
    scan::killHelpers();
    // killHelpers is called before anything else, and it must leave the log empty, which shows it
    // tears down without first building the pool.
    EXPECT_EQ (logTexts(), juce::StringArray()) << "killing helpers does not build the pool";

    EXPECT_EQ (scan::findHelperExecutable(), juce::String());
    EXPECT_EQ (scan::getHelperExecutable(), juce::String());
    EXPECT_EQ (scan::helperCount(), 0);

    const auto bundle = bundleOf (Effect::gain).getFullPathName();

    // Negative, zero and positive indices all get the same answer while the pool is empty.
    for (const int index : { -1, 0, 1 })
    {
        const auto result = scan::scanBundle (index, bundle, 5000, {});
        EXPECT_EQ (result.status, scan::ScanStatus::noHelper) << index;
        EXPECT_TRUE (result.types.isEmpty());
    }

    EXPECT_EQ (scan::helperCount(), 0);
    scan::killHelpers();
    // Three requests and two kills leave exactly one log entry, the missing-helper text.
    EXPECT_EQ (logTexts(), juce::StringArray (noHelperText));
}

//==============================================================================
// What a helper's reply may put into the catalogue.
namespace
{
// Each row holds the reply's root tag and path attribute, the format and file of each type it
// lists, and which files typesOfReply keeps.
struct ReplyCase
{
    const char* label;
    juce::String root, replyPath;
    std::vector<std::pair<juce::String, juce::String>> entries;     // format, file
    std::optional<juce::StringArray> accepted;                       // the files taken; nothing: not this reply
};

const juce::String bundle = "/plugins/Gain.vst3";

// An empty accepted list means the reply is taken but nothing in it is kept; nullopt means the
// whole reply is refused, and the test tells these apart. The path must match exactly, so a case
// difference refuses the reply. A file must be the bundle path itself or the bundle path plus a
// slash, so Gain.vst3x and a .. step are both dropped.
const std::vector<ReplyCase> replyCases {
    { "the bundle's own type", "TYPES", bundle, { { "VST3", bundle } }, juce::StringArray (bundle) },
    { "no types", "TYPES", bundle, {}, juce::StringArray() },
    { "a file inside the bundle", "TYPES", bundle, { { "VST3", bundle + "/Contents/x86_64-linux/Gain.so" } },
      juce::StringArray (bundle + "/Contents/x86_64-linux/Gain.so") },
    { "another bundle's type is dropped", "TYPES", bundle, { { "VST3", "/plugins/Other.vst3" }, { "VST3", bundle } },
      juce::StringArray (bundle) },
    { "a name that only begins like the bundle is dropped", "TYPES", bundle, { { "VST3", bundle + "x" } }, juce::StringArray() },
    { "a way out of the bundle is dropped", "TYPES", bundle, { { "VST3", bundle + "/../Other.vst3" } }, juce::StringArray() },
    { "another format is dropped", "TYPES", bundle, { { "LV2", bundle } }, juce::StringArray() },
    { "a reply for another path", "TYPES", "/plugins/Other.vst3", { { "VST3", bundle } }, std::nullopt },
    { "a path that differs in case", "TYPES", "/plugins/gain.vst3", { { "VST3", bundle } }, std::nullopt },
    { "another document", "HELLO", bundle, { { "VST3", bundle } }, std::nullopt },
};
}

class HelperReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P (HelperReply, OnlyTheRequestedBundlesVst3TypesAreTaken)
{
    const auto& c = GetParam();

    juce::XmlElement reply (c.root);
    reply.setAttribute ("path", c.replyPath);

    for (const auto& [format, file] : c.entries)
    {
        auto type = vst3Type ("Type", file);
        type.pluginFormatName = format;
        reply.addChildElement (type.createXml().release());
    }

    // Serialising and reparsing makes typesOfReply read the structure parsed from text rather than
    // the element built in memory.
    const auto document = juce::parseXML (reply.toString());
    ASSERT_NE (document, nullptr);

    const auto types = scan::protocol::typesOfReply (*document, bundle);
    // This is an ASSERT so that the dereference of c.accepted below only runs when both sides
    // agree a list exists.
    ASSERT_EQ (types.has_value(), c.accepted.has_value());

    if (types.has_value())
    {
        juce::StringArray files;
        for (const auto& t : *types)
            files.add (t.fileOrIdentifier);

        EXPECT_EQ (files, *c.accepted);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, HelperReply, ::testing::ValuesIn (replyCases),
                          [] (const auto& info) { return testName (info.param.label); });
