// A host that dies while it opens a bundle in its own process: shown for real
// with a stand-in host (varlo_bundle_opener) that asks for the bundle's types
// as the host does, run as a child process on bundles whose module entry
// crashes or never returns. The children share this test's HOME, so each
// child is the next start of the same user's host.

#include "catalogue/BundleWalk.h"
#include "catalogue/Quarantine.h"
#include "catalogue/ScanFolders.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/ChildRun.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{

// Every start of the stand-in host loads the (empty) catalogue cache first.
const juce::String cacheLoaded = "cache: loaded 0 bundle(s), 0 plug-in(s), dropped 0 stale";

// The stand-in host has no helper beside it, so it says so before it opens.
const juce::String noHelper = noHelperText;

juce::String hostFirst (const juce::String& p)      { return hostDeathStrikeText (p); }
juce::String hostQuarantine (const juce::String& p) { return hostDeathQuarantineText (p, getQuarantineFile().getFullPathName()); }
}

TEST (HostDeath, ACrashWhileOpeningCostsAStrikeAtTheNextStartAndTheSecondQuarantines)
{
    const auto bundle = installBundle (VARLOTESTCRASH_MODULE, "plugins");
    const auto path = bundle.getFullPathName();
    ASSERT_TRUE (bundle.getChildFile ("Contents").isDirectory());
    ASSERT_FALSE (bundle.getChildFile ("Contents/Resources/moduleinfo.json").exists());

    {
        OpenerRun first { juce::StringArray (path) };
        ASSERT_TRUE (first.started());
        ASSERT_TRUE (first.waitForEnd());
        EXPECT_TRUE (first.diedOf (SIGSEGV));
    }

    EXPECT_EQ (bytesOf (getInflightFile()), path) << "the in-flight file names the bundle the host died on";
    EXPECT_FALSE (getStrikesFile().exists());

    {
        OpenerRun second { juce::StringArray (path) };
        ASSERT_TRUE (second.waitForEnd());
        EXPECT_TRUE (second.diedOf (SIGSEGV));
    }

    EXPECT_EQ (bytesOf (getStrikesFile()), path);
    EXPECT_FALSE (getQuarantineFile().exists());
    EXPECT_EQ (logTexts(), juce::StringArray (cacheLoaded, noHelper, cacheLoaded, hostFirst (path), noHelper));

    // This process is the third start: its walk finds the second death,
    // quarantines the bundle and leaves it out.
    ScanPathSettings { { bundle.getParentDirectory().getFullPathName() }, false }.save();
    juce::VST3PluginFormat format;
    EXPECT_TRUE (findBundles (format).isEmpty());

    EXPECT_EQ (logTexts(), juce::StringArray (
        cacheLoaded, noHelper, cacheLoaded, hostFirst (path), noHelper,
        "scan: 1 bundle(s) found in 1 folder(s): " + bundle.getParentDirectory().getFullPathName(),
        hostQuarantine (path),
        "scan: skipping blacklisted bundle (hangs enumeration): " + path,
        "scan: skipped 1 blacklisted bundle(s) before enumeration" ));

    EXPECT_EQ (bytesOf (getQuarantineFile()), path);
    EXPECT_EQ (bytesOf (getStrikesFile()), "");
    EXPECT_FALSE (getInflightFile().exists());

    // A quarantined bundle is not opened again: opening it would crash.
    auto log = logTexts();
    OpenerRun fourth { juce::StringArray (path) };
    ASSERT_TRUE (fourth.waitForEnd());
    EXPECT_TRUE (fourth.exitedWith (0));
    EXPECT_FALSE (getInflightFile().exists());
    log.add (cacheLoaded);
    EXPECT_EQ (logTexts(), log);
}

TEST (HostDeath, AHostKilledWhileABundleHangsCostsThatBundleAStrike)
{
    const auto bundle = installBundle (VARLOTESTHANG_MODULE, "plugins");
    const auto path = bundle.getFullPathName();

    {
        OpenerRun hung { juce::StringArray (path) };
        ASSERT_TRUE (hung.started());

        const auto inflightWritten = [&]
        {
            return bytesOf (getInflightFile()) == path || ! hung.isRunning();
        };

        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while (! inflightWritten() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (10);

        ASSERT_TRUE (hung.isRunning()) << "the open never returns";
        ASSERT_EQ (bytesOf (getInflightFile()), path);

        // The in-flight file is written just before the open: show the child
        // is still inside it a good while later, not merely on its way in.
        juce::Thread::sleep (2000);
        ASSERT_TRUE (hung.isRunning()) << "the open returned or the host ended";
        ASSERT_EQ (bytesOf (getInflightFile()), path) << "the open returned";
        ASSERT_FALSE (logContains ("scan: loaded")) << "the open returned";

        hung.kill();
        EXPECT_TRUE (hung.diedOf (SIGKILL));
    }

    EXPECT_FALSE (isQuarantined (path));
    EXPECT_EQ (bytesOf (getStrikesFile()), path);
    EXPECT_FALSE (getInflightFile().exists());
    EXPECT_EQ (logTexts(), juce::StringArray (cacheLoaded, noHelper, hostFirst (path)));
}
