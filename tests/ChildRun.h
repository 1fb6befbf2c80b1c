#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace varlo::test
{
// One run of a program as a child process of the test, without core dumps,
// its standard error going to `errorFile` (or nowhere). Start it from the
// test's main thread: the child is ended should that thread end first. A
// child still running when the object goes is killed and reaped.
class ChildRun
{
public:
    explicit ChildRun (const juce::StringArray& arguments, const juce::File& errorFile = {});
    ~ChildRun();

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }

    // Waits until the child ends or the time is up; true when it ended.
    bool waitForEnd (int timeoutMs = 60000);

    bool isRunning();
    void kill();

    bool diedOf (int signal) const;
    bool exitedWith (int code) const;

private:
    bool poll();

    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};
}
