// The tests that decide what may be opened, listed and rolled.

#include "catalogue/PluginCache.h"
#include "catalogue/PluginFilters.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// Table tests that pin the rules keeping bundles and plug-in types out of opening, listing and
// rolling. The path cases check isOwnBundle and isBlacklisted together. The type cases run five
// predicates on one description, so each row shows how the own, instrument and Nx checks feed
// isRollCandidate and isListable. One test reads the quarantine file. The last test counts roll
// candidates over cache entries stored in memory, limited to the saved scan folders.
struct BundleCase
{
    const char* label;
    juce::String path;
    bool own;
    bool blacklisted;
};

// A path counts as own when the own name followed by .vst3 appears anywhere in it, in any case.
// That holds even inside a longer name, with more text after it, or within the bundle's contents.
// A folder carrying only the own name does not count. The blacklist matches a prefix of the last
// path component, ignoring case. On Linux a backslash is an ordinary character, so it does not
// split the name.
const std::vector<BundleCase> bundleCases {
    { "own bundle", "/p/Varlo.vst3", true, false },
    { "own bundle other case", "/p/ZANTOFF.VST3", true, false },
    { "a name ending with an own name", "/p/NotVarlo.vst3", true, false },
    { "inside an own bundle", "/p/Varlo.vst3/Contents/x86_64-linux/Varlo.so", true, false },
    { "bare own name", "Zantoff.vst3", true, false },
    { "own name not at the end", "/p/Varlo.vst3.old/Echo.vst3", true, false },
    { "ordinary bundle", "/p/Echo.vst3", false, false },
    { "own name as a folder only", "/p/Varlo/Echo.vst3", false, false },
    { "wave shell", "/p/WaveShell1-VST3 14.0_x64.vst3", false, true },
    { "wave shell lower case", "/p/waveshell-vst3.vst3", false, true },
    { "prefix ignoring case", "/p/halion Sonic.vst3", false, true },
    { "each prefix", "/p/Groove Agent 5.vst3", false, true },
    { "retrologue", "/p/Retrologue 2.vst3", false, true },
    { "padshop", "/p/Padshop 2.vst3", false, true },
    { "backbone", "/p/Backbone.vst3", false, true },
    { "prefix inside the name", "/p/My HALion.vst3", false, false },
    { "prefix only in a folder name", "/p/HALion/Echo.vst3", false, false },
    { "backslash is part of a Linux file name", "/p/x\\HALion.vst3", false, false },
};
}

class BundleTests : public ::testing::TestWithParam<BundleCase> {};

TEST_P (BundleTests, OwnAndBlacklisted)
{
    EXPECT_EQ (isOwnBundle (GetParam().path), GetParam().own) << GetParam().path;
    EXPECT_EQ (isBlacklisted (GetParam().path), GetParam().blacklisted) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P (Table, BundleTests, ::testing::ValuesIn (bundleCases),
                          [] (const auto& info) { return testName (info.param.label); });

TEST (BundleTests, AQuarantinedBundleIsBlacklistedByItsExactPath)
{
    userFolder().createDirectory();
    getQuarantineFile().replaceWithText ("/p/Echo.vst3", false, false, nullptr);
    // Quarantine entries match by exact, case-sensitive path, so a different case or a different
    // folder is not blacklisted.
    EXPECT_TRUE (isBlacklisted ("/p/Echo.vst3"));
    EXPECT_FALSE (isBlacklisted ("/p/echo.vst3"));
    EXPECT_FALSE (isBlacklisted ("/q/Echo.vst3"));
}

//==============================================================================
namespace
{
struct TypeCase
{
    const char* label;
    juce::PluginDescription description;
    juce::String nameFilter;
    // These are the expected results of isOwnDescription, isInstrumentPlugin, isNxFamily,
    // isRollCandidate with nameFilter, and isListable.
    bool own, instrument, nx, rollCandidate, listable;
};

juce::PluginDescription type (const juce::String& name, const juce::String& category = "Fx",
                              const juce::String& maker = "Maker", const juce::String& path = "/p/Echo.vst3")
{
    return vst3Type (name, path, category, maker);
}

juce::PluginDescription instrumentFlagged()
{
    auto d = type ("Keys");
    d.isInstrument = true;
    return d;
}

// A category token of fx, matched in any case, outweighs instrument words, but only when the token
// is exactly fx with no surrounding blanks. Instrument words match inside other words. The Nx
// family matches the trimmed name in any case, with an empty or matching maker, and is listable
// but never rolled. The name filter is a case-insensitive substring test on the name alone and
// affects only rolling. Own, instrument and blacklisted types are neither listed nor rolled.
const std::vector<TypeCase> typeCases {
    //                                                                                    own    instr  nx     roll   list
    { "plain effect", type ("Echo", "Fx|Delay"), {},                                       false, false, false, true,  true },
    { "own name", type ("varlo"), {},                                                      true,  false, false, false, false },
    { "other own name", type ("ZANTOFF"), {},                                              true,  false, false, false, false },
    { "own bundle", type ("Echo", "Fx", "Maker", "/p/Varlo.vst3"), {},                     true,  false, false, false, false },
    { "blacklisted bundle", type ("Echo", "Fx", "Maker", "/p/HALion 7.vst3"), {},          false, false, false, false, false },
    { "instrument flag", instrumentFlagged(), {},                                          false, true,  false, false, false },
    { "fx token beats synth word", type ("Lead", "Fx|Synth"), {},                          false, false, false, true,  true },
    { "fx token in any case", type ("Lead", "Instrument|FX"), {},                          false, false, false, true,  true },
    { "instrument words", type ("Lead", "Instrument|Synth"), {},                           false, true,  false, false, false },
    { "word inside a word", type ("Warm", "Organic"), {},                                  false, true,  false, false, false },
    { "drum machine", type ("Beat", "Drum Machine"), {},                                   false, true,  false, false, false },
    { "untrimmed fx token is no fx token", type ("Lead", " Fx |Synth"), {},                false, true,  false, false, false },
    { "kick 3 by name", type ("KICK 3", "Fx"), {},                                         false, true,  false, false, false },
    { "kick 3 by bundle", type ("Thump", "Fx", "Maker", "/p/Kick 3.vst3"), {},             false, true,  false, false, false },
    { "nx with blanks", type ("  Nx Room  ", "Fx", "Waves Audio"), {},                     false, false, true,  false, true },
    { "nx without maker", type ("nx", "Fx", ""), {},                                       false, false, true,  false, true },
    { "virtual mix room", type ("Studio Virtual Mix Room", "Fx", "WAVES"), {},             false, false, true,  false, true },
    { "nx of another maker", type ("Nx", "Fx", "Other Co"), {},                            false, false, false, true,  true },
    { "nxt is not nx", type ("Nxt", "Fx", "Waves"), {},                                    false, false, false, true,  true },
    { "filter in the name", type ("Bus Compressor", "Fx|Dynamics"), "comp",                false, false, false, true,  true },
    { "filter ignores case", type ("Bus COMPRESSOR", "Fx"), "comp",                        false, false, false, true,  true },
    { "filter not in the name", type ("Limiter", "Fx|Dynamics"), "comp",                   false, false, false, false, true },
    { "filter looks at the name only", type ("Limiter", "Fx|Comp", "Comp Co"), "comp",     false, false, false, false, true },
};
}

class TypeTests : public ::testing::TestWithParam<TypeCase> {};

TEST_P (TypeTests, DecideWhatIsListedAndRolled)
{
    const auto& c = GetParam();
    EXPECT_EQ (isOwnDescription (c.description), c.own);
    EXPECT_EQ (isInstrumentPlugin (c.description), c.instrument);
    EXPECT_EQ (isNxFamily (c.description), c.nx);
    EXPECT_EQ (isRollCandidate (c.description, c.nameFilter), c.rollCandidate);
    EXPECT_EQ (isListable (c.description), c.listable);
}

INSTANTIATE_TEST_SUITE_P (Table, TypeTests, ::testing::ValuesIn (typeCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
TEST (RollCandidates, OnlyCatalogueEntriesInsideTheScanFoldersCount)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto scanned = home.getChildFile ("scanned");
    const auto elsewhere = home.getChildFile ("elsewhere");

    const auto echo = makeBundle (scanned, "Echo.vst3");
    const auto deep = makeBundle (scanned.getChildFile ("Vendor"), "Deep.vst3");
    const auto outside = makeBundle (elsewhere, "Outside.vst3");
    // Only the scanned folder is saved, so Outside is excluded even though its entry is in the
    // cache.
    ScanPathSettings { { scanned.getFullPathName() }, false }.save();

    // No file to read: the entries below are the cache.
    const auto entry = [] (const juce::File& bundle, juce::Array<juce::PluginDescription> types)
    {
        storeCachedBundle (bundle.getFullPathName(), { bundle.getLastModificationTime().toMilliseconds(), types });
    };

    // From Echo only the effect counts, because the instrument and the Nx type are not roll
    // candidates.
    entry (echo, { type ("Echo", "Fx", "Maker", echo.getFullPathName()),
                   type ("Echo Synth", "Instrument", "Maker", echo.getFullPathName()),
                   type ("Nx", "Fx", "Waves", echo.getFullPathName()) });
    entry (deep, { type ("Deep A", "Fx", "Maker", deep.getFullPathName()),
                   type ("Deep B", "Fx", "Maker", deep.getFullPathName()) });
    entry (outside, { type ("Outside", "Fx", "Maker", outside.getFullPathName()) });

    // The count is three: Echo gives 1, Deep gives 2 from a subfolder of the scan folder, and
    // Outside gives 0.
    EXPECT_EQ (countRollCandidates(), 3);
}
