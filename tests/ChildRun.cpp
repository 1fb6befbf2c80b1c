/*
 * Starts a program as a forked child and follows it until it ends. In the child, the constructor
 * turns off core files, asks for SIGKILL if the parent thread dies, points standard error at a
 * file or /dev/null, and calls execv; it exits with 127 if the exec fails. In the parent, poll
 * reaps the child with a non-blocking waitpid and records the status once. waitForEnd, isRunning
 * and kill all go through poll, and diedOf and exitedWith read the recorded status.
 */
#include "tests/ChildRun.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varlo::test
{
ChildRun::ChildRun (const juce::StringArray& arguments, const juce::File& errorFile)
{
    // The strings outlive the argv pointers into them, which stay valid up to the exec. execv does
    // not search PATH, so the first argument must be a path.
    std::vector<std::string> strings;
    for (const auto& a : arguments)
        strings.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const auto errorPath = errorFile == juce::File() ? std::string ("/dev/null") : errorFile.getFullPathName().toStdString();

    pid = ::fork();

    if (pid == 0)
    {
        // No core files, and no child left behind should this test die.
        const rlimit noCore { 0, 0 };
        ::setrlimit (RLIMIT_CORE, &noCore);
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);

        // If the file cannot be opened, the child keeps the test's own standard error.
        const auto err = ::open (errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            ::dup2 (err, STDERR_FILENO);

        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
}

ChildRun::~ChildRun()
{
    if (! ended)
        kill();
}

bool ChildRun::waitForEnd (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! poll())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

bool ChildRun::isRunning()
{
    return ! poll();
}

void ChildRun::kill()
{
    if (pid > 0 && ! poll())
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        ended = true;
    }
}

bool ChildRun::diedOf (int signal) const   { return ended && WIFSIGNALED (status) && WTERMSIG (status) == signal; }
bool ChildRun::exitedWith (int code) const { return ended && WIFEXITED (status) && WEXITSTATUS (status) == code; }

bool ChildRun::poll()
{
    // waitpid reports an ended child only once; `ended` keeps that result so later calls neither
    // wait again nor lose the status.
    if (! ended && pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
        ended = true;

    return ended;
}
}
