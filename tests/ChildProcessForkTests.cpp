// Varlo starts its scanner helpers (and the framework starts small programs
// of its own) from processes full of threads: a host's. Between the fork and
// the exec the child may only call what is safe in a signal handler; an
// allocation there can wait for ever on a lock another thread held at the
// fork, with the child stuck on a core and never running its program.
//
// This program hands every allocation to the C library's allocator, except in
// the child of a fork watched by a test: there an allocation ends the child at
// once with a status of its own, before it could run the program it was
// started for.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <unistd.h>

extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

namespace
{
constexpr int allocatedInTheChild = 86;

// The process whose forks are watched, or 0.
std::atomic<pid_t> watchedParent { 0 };

void endIfAForkedChild()
{
    const auto parent = watchedParent.load (std::memory_order_relaxed);

    if (parent != 0 && ::getpid() != parent)
        ::_exit (allocatedInTheChild);
}
}

extern "C" void* malloc (std::size_t size) noexcept
{
    endIfAForkedChild();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    endIfAForkedChild();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* block, std::size_t size) noexcept
{
    endIfAForkedChild();
    return __libc_realloc (block, size);
}

namespace
{
struct StartCase
{
    const char* label;
    juce::StringArray command;
    int streams;
    juce::String output;    // what the program prints, when it is read
};

class ChildProcessStart : public ::testing::TestWithParam<StartCase> {};
}

TEST_P (ChildProcessStart, TheChildAllocatesNothingBeforeItRunsTheProgram)
{
    const auto& c = GetParam();
    juce::ChildProcess child;

    watchedParent = ::getpid();
    const auto started = child.start (c.command, c.streams);
    watchedParent = 0;
    ASSERT_TRUE (started);

    const auto output = c.streams != 0 ? child.readAllProcessOutput() : juce::String();
    ASSERT_TRUE (child.waitForProcessToFinish (30000));

    EXPECT_EQ (child.getExitCode(), 0u) << (child.getExitCode() == (juce::uint32) allocatedInTheChild
                                                ? "the child allocated before it ran the program" : "");
    EXPECT_EQ (output, c.output);
}

INSTANTIATE_TEST_SUITE_P (ChildProcess, ChildProcessStart, ::testing::Values (
    StartCase { "NothingRead", { "/bin/true" }, 0, {} },
    StartCase { "OutputRead", { "/bin/echo", "one", "two words", "three" }, juce::ChildProcess::wantStdOut, "one two words three\n" }),
    [] (const auto& info) { return std::string (info.param.label); });
