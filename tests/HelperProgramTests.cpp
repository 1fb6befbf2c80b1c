// VarloScanner as a real process, driven over its pipe by a test that holds
// the host's end: the command line, the hello, one reply per request in
// order, the reply document, the crash hook, the ways it quits and the
// descriptors it keeps.

#include "tests/CatalogueTestSupport.h"
#include "tests/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace varlo::test;

namespace
{
// The exact text the helper must write to standard error for any command line other than the
// worker form. The test compares it byte for byte, so any change to the helper's wording must be
// made here too.
const juce::String usage = "VarloScanner is the helper process Varlo uses to open plug-in bundles.\n"
                           "It is started by Varlo and talks to it over a pipe - there is nothing to run\n"
                           "here by hand.\n";

// getNonexistentChildFile adds a number when "helper-stderr.txt" is already taken, so each run
// reads a file that no earlier run wrote.
juce::File stderrFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("helper-stderr", ".txt");
}

// The expected hello: a HELLO element whose pid attribute is the helper's process id, in
// XmlElement's default text, which the helper's hello must match exactly.
juce::String helloOf (pid_t processId)
{
    juce::XmlElement hello ("HELLO");
    hello.setAttribute ("pid", (int) processId);
    return hello.toString();
}

// Starts the helper's connection and waits for its hello.
void connect (HelperRun& helper)
{
    helper.sendStart();
    // The hello must be the first message. waitForMessages(1) returns the single message it got,
    // or an empty list at the timeout.
    ASSERT_EQ (helper.waitForMessages (1), juce::StringArray (helloOf (helper.process().processId())));
}

// What the process's descriptors point at.
juce::StringArray openFilesOf (pid_t processId)
{
    juce::StringArray targets;
    // On Linux each entry in /proc/<pid>/fd is a symbolic link to whatever that descriptor is open
    // on.
    const auto folder = "/proc/" + juce::String ((int) processId) + "/fd/";

    // Descriptors 0 to 1023 are probed. readlink returns -1 for numbers that are not open, so
    // those are skipped, and descriptors from 1024 up are not seen.
    for (int fd = 0; fd < 1024; ++fd)
    {
        char target[4096];
        // readlink writes no terminating NUL, so its returned length bounds the string. One byte
        // of the buffer is left spare.
        const auto length = ::readlink ((folder + juce::String (fd)).toRawUTF8(), target, sizeof (target) - 1);

        if (length > 0)
            targets.add (juce::String::fromUTF8 (target, (int) length));
    }

    return targets;
}

juce::String pathOf (const juce::String& reply)
{
    const auto xml = juce::parseXML (reply);
    // Anything that does not parse, or whose root tag is not TYPES, maps to "(not a reply)", so a
    // wrong message shows up as a readable mismatch instead of a null dereference.
    return xml != nullptr && xml->hasTagName ("TYPES") ? xml->getStringAttribute ("path") : juce::String ("(not a reply)");
}
}

// Each case differs from the worker form "--<workerId>:<pipe>": no arguments, no colon, an empty
// pipe name, another tool's name, missing dashes, or a pipe that does not exist.
TEST (HelperProgram, AnythingButTheWorkerCommandLineGetsTheUsageAndStatusOne)
{
    const juce::StringArray cases[] {
        {},
        { "--varloscan" },
        { "--varloscan:" },
        { "--othertool:p1234" },
        { "varloscan:p1234" },
        { "--varloscan:pipe-that-nobody-made" },
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto err = stderrFile();

        auto command = juce::StringArray (VARLO_SCANNER);
        command.addArray (arguments);
        ChildRun run (command, err);

        ASSERT_TRUE (run.waitForEnd());
        EXPECT_TRUE (run.exitedWith (1));
        EXPECT_EQ (err.loadFileAsString(), usage);
    }
}

// Requests are sent without waiting for replies, which checks that they are queued and answered
// one by one in the order they were sent.
TEST (HelperProgram, AnswersEveryRequestOnceInOrderWithTheTypesDocument)
{
    const auto gain = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");
    const auto mono = installLoadingCopy (bundleOf (Effect::mono), "HelperMono");
    const auto notABundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("plugins");

    HelperRun helper;
    connect (helper);

    // Sent back to back, before the helper's message thread gets to them;
    // an empty request gets no reply.
    helper.request (gain.getFullPathName());
    helper.sendRaw ({});
    helper.request (notABundle.getFullPathName());
    helper.request (mono.getFullPathName());

    // Four messages means the hello plus three replies, because the empty request produces none.
    auto replies = helper.waitForMessages (4);
    ASSERT_EQ (replies.size(), 4);

    // One more shows that nothing else came in between.
    helper.request (gain.getFullPathName());
    // If the empty request had drawn a late reply, message five would be that reply instead of the
    // second gain reply, and the path list below would not match.
    replies = helper.waitForMessages (5);
    ASSERT_EQ (replies.size(), 5);
    // Drops the hello, so replies[0] is the first gain reply.
    replies.remove (0);

    juce::StringArray paths;
    for (const auto& r : replies)
        paths.add (pathOf (r));

    EXPECT_EQ (paths, juce::StringArray (gain.getFullPathName(), notABundle.getFullPathName(),
                                         mono.getFullPathName(), gain.getFullPathName()));

    // The document: the types as the framework describes the bundle here, in
    // its default XML text. Only the time of describing differs between two
    // descriptions, so it is taken from the reply.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Loads the gain copy in this process; the copy has no moduleinfo.json, so the description
    // comes from the library itself.
    format.findAllTypesForFile (types, gain.getFullPathName());
    ASSERT_EQ (types.size(), 1);

    const auto reply = juce::parseXML (replies[0]);
    ASSERT_NE (reply, nullptr);
    ASSERT_NE (reply->getFirstChildElement(), nullptr);
    // The time is read back with getHexValue64, the form in which the reply holds it, so createXml
    // below writes the same attribute value.
    types[0]->lastInfoUpdateTime = juce::Time (reply->getFirstChildElement()->getStringAttribute ("infoUpdateTime").getHexValue64());

    juce::XmlElement expected ("TYPES");
    expected.setAttribute ("path", gain.getFullPathName());
    expected.addChildElement (types[0]->createXml().release());

    // Byte-for-byte equality also checks the attribute order, the line endings and the XML header.
    EXPECT_EQ (replies[0], expected.toString());
    EXPECT_TRUE (replies[0].startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // A path that is not a bundle still gets a reply: an empty TYPES element carrying only the
    // path, meaning zero types rather than silence.
    EXPECT_EQ (replies[1], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TYPES path=\"" + notABundle.getFullPathName() + "\"/>\r\n");
}

TEST (HelperProgram, TheCrashSettingAbortsOnAMatchingBundleAndBlanksAreIgnored)
{
    const auto gain = installLoadingCopy (bundleOf (Effect::gain), "HelperGain");
    const auto path = gain.getFullPathName();

    {
        // Set before the HelperRun below starts the child, so the child inherits it. A value of
        // only spaces must not match any bundle.
        const ScopedEnv blanks ("VARLO_SCANNER_CRASH_ON", "   ");
        HelperRun helper;
        connect (helper);
        helper.request (path);
        // Index 0 is the hello and index 1 is the reply.
        EXPECT_EQ (pathOf (helper.waitForMessages (2)[1]), path);
    }

    const auto err = stderrFile();
    // The padded, upper-cased " HELPERGAIN " still aborts on the bundle named HelperGain.
    const ScopedEnv crash ("VARLO_SCANNER_CRASH_ON", " HELPERGAIN ");
    HelperRun helper (err);
    connect (helper);
    helper.request (path);

    ASSERT_TRUE (helper.process().waitForEnd());
    EXPECT_TRUE (helper.process().diedOf (SIGABRT));
    // A count of one means only the hello arrived; the abort came before any reply was sent.
    EXPECT_EQ (helper.messages().size(), 1) << "no reply";
    EXPECT_EQ (err.loadFileAsString(), "VarloScanner: dying on " + path + " as asked (VARLO_SCANNER_CRASH_ON)\n");
}

//==============================================================================
enum class Ending { killMessage, pipeClosed, silenceWhileStuck };

class HelperQuits : public ::testing::TestWithParam<Ending> {};

// Every way of ending (the kill message, the closed pipe, or silence while stuck inside a bundle)
// must end with exit status 0.
TEST_P (HelperQuits, WithStatusZero)
{
    HelperRun helper;
    connect (helper);

    switch (GetParam())
    {
        case Ending::killMessage:
            helper.sendKill();
            break;

        case Ending::pipeClosed:
            helper.closePipe();
            break;

        case Ending::silenceWhileStuck:
        {
            // Its message thread never comes back from this bundle, so only
            // the host's silence can end it.
            const auto hang = installBundle (VARLOTESTHANG_MODULE, "plugins");
            helper.request (hang.getFullPathName());

            // Polls for up to 30 s until the library is mapped, so pinging stops only once the
            // helper is inside the bundle and not before it has read the request.
            const auto end = juce::Time::getMillisecondCounter() + 30000;
            while (! hasLoaded (helper.process().processId(), "VarloTestHang.so") && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (10);

            ASSERT_TRUE (hasLoaded (helper.process().processId(), "VarloTestHang.so"));
            helper.stopPinging();
            break;
        }
    }

    // 60 s leaves room for the silence case, which can end only after the helper's wait for pings
    // runs out.
    ASSERT_TRUE (helper.process().waitForEnd (60000));
    EXPECT_TRUE (helper.process().exitedWith (0));
}

INSTANTIATE_TEST_SUITE_P (Endings, HelperQuits,
                          ::testing::Values (Ending::killMessage, Ending::pipeClosed, Ending::silenceWhileStuck),
                          [] (const auto& info)
                          {
                              switch (info.param)
                              {
                                  case Ending::killMessage: return "ToldToQuit";
                                  case Ending::pipeClosed:  return "PipeClosed";
                                  default:                  return "HostSilentWhileStuckInABundle";
                              }
                          });

//==============================================================================
TEST (HelperProgram, KeepsNoDescriptorOfTheProcessThatStartedIt)
{
    // A file opened by this test process without O_CLOEXEC, so the child inherits the descriptor
    // unless the helper closes it.
    const auto marker = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("held-by-the-host");
    marker.create();

    // Not closed on exec, as the framework's launch closes nothing.
    const auto held = ::open (marker.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (held, 0);

    HelperRun helper;
    connect (helper);
    ::close (held);

    // Read after the hello, so the helper is past its startup.
    const auto open = openFilesOf (helper.process().processId());

    EXPECT_FALSE (open.contains (marker.getFullPathName())) << open.joinIntoString ("\n");
    // A non-empty list shows that /proc could be read, so the check above cannot pass just because
    // nothing was found.
    EXPECT_FALSE (open.isEmpty());
}
