/*
 * Runs VarloScanner from a test and plays the host's side of its pipe; it also finds helper
 * children of this process by name, makes a linked copy of the test program with a helper beside
 * it, and installs bundle copies that must really be loaded to be described. HelperRun's
 * constructor creates a randomly named pipe, starts the helper with a worker argument naming that
 * pipe, and starts a thread that pings every 500 ms while pinging is on. Incoming messages arrive
 * on HostEnd's own thread, where pings are dropped and the rest are decoded and appended under a
 * lock that messages() and waitForMessages() also take. The destructor stops the pinger before it
 * disconnects and releases the child.
 */
#include "tests/HelperTestSupport.h"
#include "catalogue/ScanProtocol.h"

#include <unistd.h>

namespace varlo::test
{
namespace
{
// The framework's coordinator and worker frame every message with this number.
constexpr juce::uint32 frameworkMessageHeader = 0x712baf04;

// Sends exactly the first eight bytes of the text, with no terminator, as one message, the size
// the framework's control tags use.
juce::MemoryBlock control (const char* eightBytes)
{
    return { eightBytes, 8 };
}
}

std::vector<int> helperProcesses()
{
    std::vector<int> found;

    for (const auto processId : childProcessesOf ((int) ::getpid()))
        if (processNameOf (processId) == "VarloScanner")
            found.push_back (processId);

    return found;
}

// Returns true as soon as any one helper has the library mapped; with no helper children it is
// false.
bool aHelperIsInside (const juce::String& libraryName)
{
    for (const auto helper : helperProcesses())
        if (hasLoaded (helper, libraryName))
            return true;

    return false;
}

// `::link` returns 0 on success. When it fails for any reason, including a copy already left there
// by an earlier call, the bytes are copied and the execute bit is set. makeHelper runs only once
// the copy exists, because `||` short-circuits.
juce::File copyOfThisProgram (const std::function<bool (const juce::File& helper)>& makeHelper)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bin");
    folder.createDirectory();

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto copy = folder.getChildFile (self.getFileName());
    const auto helper = folder.getChildFile ("VarloScanner");

    const auto copied = ::link (self.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()) == 0
                     || (self.copyFileTo (copy) && copy.setExecutePermission (true));

    if (! copied || ! makeHelper (helper) || ! helper.setExecutePermission (true))
        return folder.getChildFile ("not made");

    return copy;
}

// Example: name "HelperGain" gives ~/plugins/HelperGain.vst3, with every .so inside renamed
// HelperGain.so, so hasLoaded can look for "HelperGain.so".
juce::File installLoadingCopy (const juce::File& bundle, const juce::String& name)
{
    const auto target = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                            .getChildFile ("plugins").getChildFile (name + ".vst3");
    target.getParentDirectory().createDirectory();
    bundle.copyDirectoryTo (target);

    target.getChildFile ("Contents/Resources/moduleinfo.json").deleteFile();
    target.getChildFile ("Contents/moduleinfo.json").deleteFile();

    for (const auto& library : target.findChildFiles (juce::File::findFiles, true, "*.so"))
        library.moveFileTo (library.getSiblingFile (name + ".so"));

    return target;
}

//==============================================================================
struct HelperRun::HostEnd final : public juce::InterprocessConnection
{
    // false puts callbacks on the connection's own thread rather than the message thread, so
    // replies keep arriving while the test thread sleeps in waitForMessages. The header number
    // must match the helper's, or no message is accepted.
    HostEnd() : juce::InterprocessConnection (false, frameworkMessageHeader) {}
    ~HostEnd() override { disconnect(); }

    void connectionMade() override {}
    void connectionLost() override {}

    void messageReceived (const juce::MemoryBlock& message) override
    {
        // matches() needs the size and the bytes to be equal, so only an exact eight-byte ping is
        // dropped.
        if (message.matches ("__ipc_p_", 8))
            return;

        const juce::ScopedLock sl (lock);
        received.add (varlo::scan::protocol::fromPayload (message));
    }

    juce::CriticalSection lock;
    juce::StringArray received;
};

HelperRun::HelperRun (const juce::File& stderrFile)
    : host (std::make_unique<HostEnd>())
{
    // The random 64-bit suffix keeps successive runs from reusing one pipe name. The pipe must
    // exist before the child starts, because a pipe nobody made gets the usage and status 1.
    const auto pipeName = "varlotest" + juce::String::toHexString (juce::Random().nextInt64());
    host->createPipe (pipeName, 15000);

    // Builds the command line "--<workerId>:<pipeName>", the only form the helper accepts as a
    // worker.
    child = std::make_unique<ChildRun> (juce::StringArray (VARLO_SCANNER, "--" + juce::String (varlo::scan::protocol::workerId) + ":" + pipeName),
                                         stderrFile);

    // stopping is checked once per 500 ms sleep, so joining this thread can take up to half a
    // second. pinging is also read on each turn, so stopPinging or closePipe takes effect within
    // one period.
    pinger = std::thread ([this]
    {
        while (! stopping)
        {
            if (pinging)
                host->sendMessage (control ("__ipc_p_"));

            juce::Thread::sleep (500);
        }
    });
}

// The pinger is joined first so that nothing calls sendMessage while the connection is being
// disconnected. The child is released last, after its pipe is gone.
HelperRun::~HelperRun()
{
    stopping = true;
    pinger.join();
    host->disconnect();
    child.reset();
}

void HelperRun::sendStart()                         { host->sendMessage (control ("__ipc_st")); }
void HelperRun::sendKill()                          { host->sendMessage (control ("__ipc_k_")); }
void HelperRun::sendRaw (const juce::MemoryBlock& m) { host->sendMessage (m); }
void HelperRun::stopPinging()                       { pinging = false; }
// Pinging is turned off before the disconnect so that the pinger stops sending on a closed
// connection.
void HelperRun::closePipe()                         { pinging = false; host->disconnect(); }

void HelperRun::request (const juce::String& bundlePath)
{
    host->sendMessage (varlo::scan::protocol::toPayload (bundlePath));
}

juce::StringArray HelperRun::messages()
{
    const juce::ScopedLock sl (host->lock);
    return host->received;
}

// Polls every 5 ms. The result can hold more than count messages, or fewer when the time runs out,
// so callers check its size.
juce::StringArray HelperRun::waitForMessages (int count, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (messages().size() < count && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    return messages();
}
}
