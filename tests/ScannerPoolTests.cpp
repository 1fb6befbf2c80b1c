// The helper pool in a process that has no VarloScanner beside its
// executable (this test program), and the pool's size rule.

#include "catalogue/ScannerPool.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::test;
namespace scan = varlo::scan;

TEST (HelperPool, ConnectionsAreHalfTheLogicalProcessorsFromOneToFour)
{
    const struct { int processors, connections; } cases[] {
        { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 6, 3 }, { 7, 3 }, { 8, 4 }, { 16, 4 }, { 64, 4 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (scan::connectionCountFor (c.processors), c.connections) << c.processors << " logical processors";
}

TEST (HelperPool, WithoutAHelperEveryRequestIsLeftToTheHostAndTheLackIsLoggedOnce)
{
    scan::killHelpers();
    EXPECT_EQ (logTexts(), juce::StringArray()) << "killing helpers does not build the pool";

    EXPECT_EQ (scan::findHelperExecutable(), juce::String());
    EXPECT_EQ (scan::getHelperExecutable(), juce::String());
    EXPECT_EQ (scan::helperCount(), 0);

    const auto bundle = bundleOf (Effect::gain).getFullPathName();

    for (const int index : { -1, 0, 1 })
    {
        const auto result = scan::scanBundle (index, bundle, 5000, {});
        EXPECT_EQ (result.status, scan::ScanStatus::noHelper) << index;
        EXPECT_TRUE (result.types.isEmpty());
    }

    EXPECT_EQ (scan::helperCount(), 0);
    scan::killHelpers();
    EXPECT_EQ (logTexts(), juce::StringArray (noHelperText));
}
