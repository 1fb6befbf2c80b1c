// A stand-in for VarloScanner that speaks its protocol and misbehaves as
// VARLO_HOSTILE_HELPER asks, as a helper with a broken or hostile plug-in
// inside it might:
//   "nested"      answers every request with 30,000 nested elements
//   "large"       answers with a well-formed reply of 17 MiB naming one type
//   "pid"         says hello with the id VARLO_HOSTILE_PID, and never answers
//   "sibling"     says hello with the id of another VarloScanner child of its
//                 parent (its own when there is none), never answers a path
//                 holding "Hang", and answers any other with no types
//   "bare-hang"   started bare, never exits (rather than exiting with status 1)
// The tests put it beside a copy of their program under the name VarloScanner.

#include "catalogue/ScanProtocol.h"
#include "tests/ProcessTree.h"

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
namespace protocol = varlo::scan::protocol;

juce::String mode()
{
    return juce::SystemStats::getEnvironmentVariable ("VARLO_HOSTILE_HELPER", {});
}

bool sameProgram (int processId)
{
    struct stat a {}, b {};
    return ::stat (("/proc/" + juce::String (processId) + "/exe").toRawUTF8(), &a) == 0
        && ::stat ("/proc/self/exe", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Another helper of the same host: a child of this one's parent running this program.
int siblingOrSelf()
{
    for (const auto processId : varlo::test::childProcessesOf ((int) ::getppid()))
        if (processId != (int) ::getpid() && sameProgram (processId))
            return processId;

    return (int) ::getpid();
}

int reportedId()
{
    if (mode() == "pid")
        return juce::SystemStats::getEnvironmentVariable ("VARLO_HOSTILE_PID", {}).getIntValue();

    if (mode() == "sibling")
        return siblingOrSelf();

    return (int) ::getpid();
}

juce::String nestedReply (const juce::String& path)
{
    constexpr int depth = 30000;
    juce::String text;
    text.preallocateBytes (depth * 8 + 256);
    text << "<TYPES path=\"" << path << "\">";

    for (int i = 0; i < depth; ++i)
        text << "<a>";

    for (int i = 0; i < depth; ++i)
        text << "</a>";

    return text + "</TYPES>";
}

juce::String largeReply (const juce::String& path)
{
    juce::PluginDescription type;
    type.name = "Large";
    type.pluginFormatName = "VST3";
    type.fileOrIdentifier = path;

    juce::XmlElement reply ("TYPES");
    reply.setAttribute ("path", path);
    reply.setAttribute ("padding", juce::String::repeatedString ("x", 17 * 1024 * 1024));
    reply.addChildElement (type.createXml().release());
    return reply.toString();
}

class HostileWorker final : public juce::ChildProcessWorker
{
public:
    void handleConnectionMade() override
    {
        sendMessageToCoordinator (protocol::toPayload (protocol::helloText (reportedId())));
    }

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override
    {
        if (message.isEmpty())
            return;

        // Answered on the message thread, as the real helper does. Built here,
        // on the pipe's thread, a large reply keeps the host's pings unread,
        // and where building it is slow (a sanitized build on a busy machine)
        // this helper's own ping time-out ends it before it answers.
        juce::MessageManager::callAsync ([this, path = protocol::fromPayload (message)] { answer (path); });
    }

    void handleConnectionLost() override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            juce::JUCEApplicationBase::quit();
        else
            ::_exit (0);
    }

private:
    void answer (const juce::String& path)
    {
        if (mode() == "nested")
            sendMessageToCoordinator (protocol::toPayload (nestedReply (path)));
        else if (mode() == "large")
            sendMessageToCoordinator (protocol::toPayload (largeReply (path)));
        else if (mode() == "sibling" && ! path.contains ("Hang"))
            sendMessageToCoordinator (protocol::toPayload (protocol::replyText (path, {})));
    }
};

class HostileHelperApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "VarloScanner"; }
    const juce::String getApplicationVersion() override { return "0"; }

    void initialise (const juce::String& commandLine) override
    {
        worker = std::make_unique<HostileWorker>();

        if (worker->initialiseFromCommandLine (commandLine, protocol::workerId, 0))
            return;

        while (mode() == "bare-hang")
            std::this_thread::sleep_for (std::chrono::seconds (1));

        setApplicationReturnValue (1);
        quit();
    }

    void shutdown() override
    {
        worker.reset();
    }

private:
    std::unique_ptr<HostileWorker> worker;
};

juce::JUCEApplicationBase* createApplication()
{
    return new HostileHelperApplication();
}
}

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
