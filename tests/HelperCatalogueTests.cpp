// The background catalogue as it ships: one worker per helper connection,
// with several real helpers whatever the machine's processor count.

#include "catalogue/PluginCache.h"
#include "catalogue/ScannerPool.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/HelperTestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::test;
using namespace varlo::catalogue;
namespace scan = varlo::scan;

TEST_F (HelperPool, TheCatalogueOpensEveryBundleOnceAcrossSeveralHelpers)
{
    constexpr int helpers = 4, bundles = 12;
    scan::setConnectionCountForTests (helpers);

    const auto folder = homeFolder().getChildFile ("plugins");
    useOnlyFolder (folder);

    const Effect effects[] { Effect::gain, Effect::latency, Effect::mono, Effect::midi };
    juce::StringArray paths;

    for (int i = 0; i < bundles; ++i)
        paths.add (installLoadingCopy (bundleOf (effects[i % 4]), "Many" + juce::String (i).paddedLeft ('0', 2)).getFullPathName());

    VarloProcessor p;
    const CatalogueCompletion done;
    p.requestPluginList();
    ASSERT_TRUE (done.wait (p, 120000));

    EXPECT_EQ (scan::helperCount(), helpers);
    // How the bundles fall to the workers is up to the scheduler: a worker
    // whose helper starts late may find the batch taken.
    EXPECT_GE (helperProcesses().size(), (size_t) 1);
    EXPECT_LE (helperProcesses().size(), (size_t) helpers);
    EXPECT_EQ (p.getListStatus().remaining, 0);

    for (const auto& path : paths)
    {
        const auto name = juce::File (path).getFileName();
        SCOPED_TRACE (name);
        EXPECT_EQ (countLogTexts ("scan: opened " + name + " -> "), 1);

        const auto entry = findCachedBundle (path);
        ASSERT_TRUE (entry.has_value());
        EXPECT_EQ (entry->types.size(), 1);
    }

    // Two batches, of two bundles for each helper and of the rest.
    EXPECT_EQ (countLogTexts ("cache: catalogued 8 new bundle(s) in the background"), 1);
    EXPECT_EQ (countLogTexts ("cache: catalogued 4 new bundle(s) in the background"), 1);
    EXPECT_EQ (countLogTexts ("list: catalogue complete - "), 1);
    EXPECT_EQ (p.getListStatus().count, p.getPluginList().size());
    EXPECT_GT (p.getListStatus().count, 0);
}
