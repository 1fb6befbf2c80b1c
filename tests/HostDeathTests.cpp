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

// The in-flight files of every process, in the per-user folder.
juce::StringArray inflightFiles()
{
    juce::StringArray names;
    for (const auto& file : userFolder().findChildFiles (juce::File::findFiles, false, "scan-inflight*"))
        names.add (file.getFileName());
    return names;
}

// Waits until the running host has written its in-flight file naming the
// bundle (or has ended).
bool waitForInflight (OpenerRun& host, const juce::String& path)
{
    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (bytesOf (getInflightFile (host.processId())) != path && host.isRunning()
           && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);

    return bytesOf (getInflightFile (host.processId())) == path;
}
}

TEST (HostDeath, ACrashWhileOpeningCostsAStrikeAtTheNextStartAndTheSecondQuarantines)
{
    const auto bundle = installBundle (VARLOTESTCRASH_MODULE, "plugins");
    const auto path = bundle.getFullPathName();
    ASSERT_TRUE (bundle.getChildFile ("Contents").isDirectory());
    ASSERT_FALSE (bundle.getChildFile ("Contents/Resources/moduleinfo.json").exists());

    int firstHost = 0;
    {
        OpenerRun first { juce::StringArray (path) };
        ASSERT_TRUE (first.started());
        firstHost = (int) first.processId();
        ASSERT_TRUE (first.waitForEnd());
        EXPECT_TRUE (first.diedOf (SIGSEGV));
    }

    EXPECT_EQ (bytesOf (getInflightFile (firstHost)), path) << "the in-flight file names the bundle the host died on";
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
    EXPECT_EQ (inflightFiles(), juce::StringArray());

    // A quarantined bundle is not opened again: opening it would crash.
    auto log = logTexts();
    OpenerRun fourth { juce::StringArray (path) };
    ASSERT_TRUE (fourth.waitForEnd());
    EXPECT_TRUE (fourth.exitedWith (0));
    EXPECT_EQ (inflightFiles(), juce::StringArray());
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
        ASSERT_TRUE (waitForInflight (hung, path));
        ASSERT_TRUE (hung.isRunning()) << "the open never returns";

        // The in-flight file is written just before the open: show the child
        // is still inside it a good while later, not merely on its way in.
        juce::Thread::sleep (2000);
        ASSERT_TRUE (hung.isRunning()) << "the open returned or the host ended";
        ASSERT_EQ (bytesOf (getInflightFile (hung.processId())), path) << "the open returned";
        ASSERT_FALSE (logContains ("scan: loaded")) << "the open returned";

        hung.kill();
        EXPECT_TRUE (hung.diedOf (SIGKILL));
    }

    EXPECT_FALSE (isQuarantined (path));
    EXPECT_EQ (bytesOf (getStrikesFile()), path);
    EXPECT_EQ (inflightFiles(), juce::StringArray());
    EXPECT_EQ (logTexts(), juce::StringArray (cacheLoaded, noHelper, hostFirst (path)));
}

TEST (HostDeath, AHostStartingBesideOneHungInABundleLeavesItsOpenAlone)
{
    const auto hang = installBundle (VARLOTESTHANG_MODULE, "plugins");
    const auto good = copyBundle (Effect::gain, hang.getParentDirectory(), "Good");
    const auto path = hang.getFullPathName();

    {
        OpenerRun hung { juce::StringArray (path) };
        ASSERT_TRUE (hung.started());
        ASSERT_TRUE (waitForInflight (hung, path));

        // Another host starts while the first is inside the bundle, and opens
        // a bundle of its own in its own process.
        {
            OpenerRun other { juce::StringArray (good.getFullPathName()) };
            ASSERT_TRUE (other.waitForEnd());
            EXPECT_TRUE (other.exitedWith (0));
        }

        EXPECT_TRUE (hung.isRunning());
        EXPECT_EQ (bytesOf (getInflightFile (hung.processId())), path) << "the other host left the record alone";
        EXPECT_EQ (inflightFiles(), juce::StringArray (getInflightFile (hung.processId()).getFileName()));
        EXPECT_FALSE (getStrikesFile().exists()) << "an open under way in a running host is no death";
        EXPECT_TRUE (logTexts().contains ("scan: loaded Good.vst3 -> 1 type(s)"));

        hung.kill();
        EXPECT_TRUE (hung.diedOf (SIGKILL));
    }

    // This process is the next start: the killed host's open costs its bundle a strike.
    EXPECT_FALSE (isQuarantined (path));
    EXPECT_EQ (bytesOf (getStrikesFile()), path);
    EXPECT_EQ (inflightFiles(), juce::StringArray());
    EXPECT_EQ (countLogTexts (hostFirst (path)), 1);
    EXPECT_EQ (logTexts()[logTexts().size() - 1], hostFirst (path));
}
