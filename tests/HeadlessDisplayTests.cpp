// A host that plays with no window of its own, with the built Varlo.vst3 on a
// track: Varlo must not tie the host's life to an X server the host never
// asked for. Shown with a stand-in host (varlo_headless_host) beside an X
// server of the test's own that answers as ":0", the name a process without a
// display used to fall back on. The server lives in a mount and network
// namespace of its own (its socket file on a private tmpfs, its abstract
// socket in its own network), so no other test's ":0", nor a real one, is
// seen or touched; the host joins those namespaces.

#include "tests/ChildRun.h"
#include "tests/ProcessTree.h"
#include "tests/TestSupport.h"
#include "catalogue/ScanFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace varlo::test;

namespace
{
const juce::String socketPath = "/tmp/.X11-unix/X0";

juce::File varloBundle()
{
    return juce::File (VARLO_PLUGIN_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The program's full path from PATH, or empty.
juce::String programOnPath (const juce::String& name)
{
    const auto* path = std::getenv ("PATH");

    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/usr/bin:/bin", ":", ""))
    {
        const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }

    return {};
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        juce::Thread::sleep (10);
    }

    return true;
}

// Why this machine cannot make the namespaces, or empty when it can.
juce::String whyNoNamespaces()
{
    if (::geteuid() != 0)
        return "making mount and network namespaces needs root";

    for (const auto* program : { "unshare", "nsenter", "Xvfb", "xprop" })
        if (programOnPath (program).isEmpty())
            return juce::String ("no ") + program + " on PATH";

    ChildRun probe { { programOnPath ("unshare"), "--mount", "--net", "--fork", programOnPath ("true") } };

    if (! probe.waitForEnd (30000) || ! probe.exitedWith (0))
        return "unshare --mount --net fails here";

    return {};
}

// An X server answering as ":0" inside namespaces of its own, ended with the
// object (or with this process).
class ServerAtZero
{
public:
    ServerAtZero()
        : run ({ programOnPath ("unshare"), "--mount", "--net", "--fork", "--kill-child", "/bin/sh", "-c",
                 "mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix"
                 " && exec Xvfb :0 -nolock -nolisten tcp -noreset -screen 0 640x480x24" },
               juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("server-at-zero.txt"))
    {
        // The server accepts connections once its socket file listens.
        waitFor ([this]
        {
            for (const auto child : childProcessesOf ((int) run.processId()))
                if (processNameOf (child) == "Xvfb" && countSockets (child, true) > 0)
                    serverId = child;

            return serverId > 0 || ! run.isRunning();
        }, 30000);
    }

    bool listens() const { return serverId > 0; }

    // The connections the server has accepted and still holds: its clients.
    int clients() const { return countSockets (serverId, false); }

    // The command that runs a program in the server's namespaces.
    juce::StringArray inside (const juce::StringArray& command) const
    {
        juce::StringArray full { programOnPath ("nsenter"), "--target", juce::String (serverId), "--mount", "--net", "--" };
        full.addArray (command);
        return full;
    }

    // A bare server has no window manager, so the window manager's atoms do
    // not exist and the framework's first top-level window would ask with
    // atom 0. Made here, before any window; false when a run failed.
    bool makeWindowManagerAtoms() const
    {
        for (const auto* atom : { "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "WM_PROTOCOLS" })
        {
            ChildRun xprop { inside ({ programOnPath ("env"), "DISPLAY=:0", programOnPath ("xprop"), "-root",
                                       "-f", atom, "32a", "-set", atom, "_NET_WM_STATE_HIDDEN" }) };

            if (! xprop.waitForEnd (30000) || ! xprop.exitedWith (0))
                return false;
        }

        return true;
    }

    // Ends the server and waits until it has gone.
    bool end()
    {
        ::kill (serverId, SIGTERM);
        return run.waitForEnd (30000);
    }

private:
    // The server's sockets named by its socket file (or its abstract twin),
    // as its network namespace lists them: listening ones, or accepted ones.
    static int countSockets (int processId, bool listening)
    {
        int count = 0;

        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (processId) + "/net/unix").loadFileAsString()))
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", "");

            if (fields.size() == 8 && (fields[7] == socketPath || fields[7] == "@" + socketPath)
                && fields[5] == (listening ? "01" : "03"))
                ++count;
        }

        return count;
    }

    ChildRun run;
    int serverId = -1;
};

// What the stand-in host has said on its standard error so far.
struct HostReport
{
    juce::File file;

    juce::StringArray lines() const { return readLines (file); }

    // The blocks played as the last report of them said, or -1.
    juce::int64 blocksPlayed() const
    {
        const auto all = lines();

        for (int i = all.size(); --i >= 0;)
            if (all[i].startsWith ("blocks "))
                return all[i].fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();

        return -1;
    }

    int numberOfReports() const
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.startsWith ("blocks ") ? 1 : 0;
        return n;
    }
};

// Waits until the host, still running, has played more blocks than `than`
// and its message thread has reported them, twice over (so both its threads
// went on); false when it ended or the time ran out.
bool playsOn (ChildRun& host, const HostReport& report, juce::int64 than)
{
    const auto reportsBefore = report.numberOfReports();

    return waitFor ([&]
    {
        return ! host.isRunning()
            || (report.numberOfReports() >= reportsBefore + 2 && report.blocksPlayed() > than);
    }, 60000) && host.isRunning();
}

class HeadlessHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto why = whyNoNamespaces(); why.isNotEmpty())
            GTEST_SKIP() << why;

        server = std::make_unique<ServerAtZero>();
        ASSERT_TRUE (server->listens()) << "the test's own X server did not start";
    }

    // Starts the stand-in host with Varlo in the server's namespaces, its
    // environment as given, and waits until it plays.
    std::unique_ptr<ChildRun> startHost (const juce::StringArray& environment, const juce::StringArray& hostArguments = {})
    {
        juce::StringArray command { "/usr/bin/env" };
        command.addArray (environment);
        command.add (VARLO_HEADLESS_HOST);
        command.add (varloBundle().getFullPathName());
        command.addArray (hostArguments);

        auto host = std::make_unique<ChildRun> (server->inside (command), report.file);

        const auto playing = waitFor ([&] { return report.blocksPlayed() > 0 || ! host->isRunning(); }, 60000);
        EXPECT_TRUE (playing && host->isRunning()) << "the host did not start playing:\n" << report.lines().joinIntoString ("\n");
        return host;
    }

    std::unique_ptr<ServerAtZero> server;
    HostReport report { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("host.txt") };
};
}

// A host that plays and shows no window, with no DISPLAY or with one: Varlo
// holds no connection to the server at :0, and the host plays on once that
// server has gone.
struct PlayingCase
{
    const char* label;
    juce::StringArray environment;
    const char* connected;    // what a connection would mean
};

class HeadlessHostPlaying : public HeadlessHost, public ::testing::WithParamInterface<PlayingCase> {};

TEST_P (HeadlessHostPlaying, HoldsNoConnectionAndOutlivesTheServerAtZero)
{
    const auto& c = GetParam();
    auto host = startHost (c.environment);
    ASSERT_TRUE (host->isRunning());

    // Playing: the effect is loaded, prepared and running, and the host's
    // message loop has turned. Whatever would open a display has done so.
    ASSERT_TRUE (playsOn (*host, report, 0)) << report.lines().joinIntoString ("\n");
    EXPECT_EQ (server->clients(), 0) << c.connected;

    const auto before = report.blocksPlayed();
    ASSERT_TRUE (server->end());

    EXPECT_TRUE (playsOn (*host, report, before))
        << "the host did not play on once the server at :0 had gone"
        << (host->isRunning() ? juce::String() : host->exitedWith (1) ? " (it exited with 1)" : " (it ended)")
        << ":\n" << report.lines().joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (HeadlessHost, HeadlessHostPlaying, ::testing::Values (
    PlayingCase { "WithoutDisplay", { "-u", "DISPLAY" }, "a process with no DISPLAY connected to the X server at :0" },
    PlayingCase { "WithADisplayButNoEditor", { "DISPLAY=:0" }, "a host that shows no window holds a connection to its X server" }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (HeadlessHost, AskedForTheEditorWithoutDisplayVarloAnswersAndPlaysOn)
{
    auto host = startHost ({ "-u", "DISPLAY" }, { "--editor" });
    ASSERT_TRUE (host->isRunning());

    const auto answered = [&]
    {
        for (const auto& line : report.lines())
            if (line.startsWith ("editor: "))
                return line;

        return juce::String();
    };

    ASSERT_TRUE (waitFor ([&] { return answered().isNotEmpty() || ! host->isRunning(); }, 60000));
    ASSERT_TRUE (playsOn (*host, report, report.blocksPlayed()))
        << "the host did not play on after asking for the editor"
        << (host->isRunning() ? juce::String() : host->diedOf (SIGSEGV) ? " (it crashed)" : " (it ended)")
        << ":\n" << report.lines().joinIntoString ("\n");

    EXPECT_EQ (server->clients(), 0) << "with no DISPLAY the editor connected to the X server at :0 (" << answered() << ")";
}

// A host with a screen shows Varlo's editor in a window of its own: the VST3
// view is attached to a real X window, and the plug-in, whose message thread
// opens no display up front any more, opens it there, on the host's thread,
// and has the host's run loop serve it. The editor must work: its browser
// starts, its page loads and what the page asks for reaches the processor
// through the messages the plug-in's side handles. Closing the window leaves
// no browser process, and the host then ends as a user quitting it does.
TEST_F (HeadlessHost, WithADisplayTheEditorShownInTheHostsWindowWorksAndClosesCleanly)
{
    ASSERT_TRUE (server->makeWindowManagerAtoms());

    // Nothing to scan: the catalogue's helpers are not what this is about.
    varlo::catalogue::ScanPathSettings { {}, false }.save();

    // A page of the test's own, with what the editor asks of a page, that
    // asks once loaded to save a preset of a name no one else uses: the save
    // reaches the processor only through the editor's working conversation
    // with its browser.
    const juce::String presetName ("shown-in-the-hosts-window");
    const auto page = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("page/index.html");
    ASSERT_TRUE (page.getParentDirectory().createDirectory());
    ASSERT_TRUE (page.replaceWithText (
        "<!doctype html><html><body style='background:#103040'><script>\n"
        "window.Varlo = { applyState: function () {}, getSlotRect: function () { return null; },\n"
        "                 getContentSize: function () { return null; } };\n"
        "setInterval (function () {\n"
        "    window.VARLO_cmdQueue = (window.VARLO_cmdQueue || []);\n"
        "    window.VARLO_cmdQueue.push ({ type: 'savePreset', slot: 0, name: '" + presetName + "' });\n"
        "}, 250);\n"
        "</script></body></html>\n"));

    auto host = startHost ({ "DISPLAY=:0", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                             "VARLO_UI_URL=" + juce::URL (page).toString (false) },
                           { "--window" });
    ASSERT_TRUE (host->isRunning());

    const auto hostSaid = [&] (const juce::String& start)
    {
        for (const auto& line : report.lines())
            if (line.startsWith (start))
                return line;

        return juce::String();
    };

    ASSERT_TRUE (waitFor ([&] { return hostSaid ("window: ").isNotEmpty() || ! host->isRunning(); }, 60000))
        << report.lines().joinIntoString ("\n");
    ASSERT_TRUE (host->isRunning()) << "the host ended showing the editor:\n" << report.lines().joinIntoString ("\n");
    ASSERT_NE (hostSaid ("window: "), "window: none");

    const auto saved = "preset: saved " + presetName;
    const auto pageWorks = waitFor ([&] { return logContains (saved) || ! host->isRunning(); }, 60000);

    ASSERT_TRUE (pageWorks && host->isRunning())
        << (host->isRunning() ? "the editor's page never reached the processor" : "the host ended with the editor shown")
        << "; Varlo's log:\n" << logLines().joinIntoString ("\n")
        << "\nthe host:\n" << report.lines().joinIntoString ("\n");

    std::vector<int> browser;

    for (const auto child : childProcessesOf ((int) host->processId(), true))
        if (commandLineOf (child).contains ("juce-gtkwebkitfork-child"))
            browser.push_back (child);

    EXPECT_FALSE (browser.empty()) << "the page loaded with no browser process of the host's";

    ::kill (host->processId(), SIGUSR1);

    ASSERT_TRUE (waitFor ([&] { return hostSaid ("window: closed").isNotEmpty() || ! host->isRunning(); }, 60000));
    ASSERT_TRUE (playsOn (*host, report, report.blocksPlayed()))
        << "the host did not play on after closing the editor:\n" << report.lines().joinIntoString ("\n");

    // The browser's processes end with the editor; the host keeps none.
    const auto leftOfTheHost = [&]
    {
        juce::StringArray left;

        for (const auto child : childProcessesOf ((int) host->processId(), true))
            if (! isNoLongerRunning (child))
                left.add (juce::String (child) + " " + commandLineOf (child));

        return left;
    };

    EXPECT_TRUE (waitFor ([&] { return leftOfTheHost().isEmpty(); }, 30000)) << leftOfTheHost().joinIntoString ("\n");

    ::kill (host->processId(), SIGTERM);
    ASSERT_TRUE (host->waitForEnd (60000)) << "the host did not end when asked to";
    EXPECT_TRUE (host->exitedWith (0))
        << (host->diedOf (SIGSEGV) ? "the host crashed" : "the host did not end cleanly")
        << " after its editor had been shown and closed:\n" << report.lines().joinIntoString ("\n");

    for (const auto p : browser)
        EXPECT_TRUE (waitFor ([p] { return isNoLongerRunning (p); }, 30000)) << p << " " << commandLineOf (p);
}
