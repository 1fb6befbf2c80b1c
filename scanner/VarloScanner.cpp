// VarloScanner: the helper process that opens VST3 bundles for Varlo, so that
// a plug-in that crashes or hangs while it is described costs this process
// and not the host. Started by the host with the framework's worker command
// line; anything else gets the usage text and exit status 1.

#include "scanner/ScannerWorker.h"
#include "catalogue/ScanProtocol.h"

#include <dirent.h>
#include <iostream>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
class VarloScannerApplication final : public juce::JUCEApplication
{
public:
    ~VarloScannerApplication() override
    {
        worker.reset();
    }

    const juce::String getApplicationName() override    { return "VarloScanner"; }
    const juce::String getApplicationVersion() override { return "1.2.1"; }

    void initialise (const juce::String& commandLine) override
    {
        worker = std::make_unique<ScannerWorker>();

        if (worker->initialiseFromCommandLine (commandLine, varlo::scan::protocol::workerId, 0))
            return;

        std::cerr << "VarloScanner is the helper process Varlo uses to open plug-in bundles.\n"
                     "It is started by Varlo and talks to it over a pipe - there is nothing to run\n"
                     "here by hand." << std::endl;

        setApplicationReturnValue (1);
        quit();
    }

    void shutdown() override
    {
        worker.reset();
    }

    void systemRequestedQuit() override
    {
        quit();
    }

private:
    std::unique_ptr<ScannerWorker> worker;
};

juce::JUCEApplicationBase* createApplication()
{
    return new VarloScannerApplication();
}

// The host's launch closes nothing before it runs this program, so every
// descriptor the host had open (its audio device, sockets, other helpers'
// pipes) would stay open for as long as this process lives, hung or not.
void closeInheritedDescriptors()
{
   #ifdef SYS_close_range
    if (::syscall (SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
   #endif

    std::vector<int> open;

    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        while (const auto* entry = ::readdir (dir))
        {
            const auto fd = std::atoi (entry->d_name);

            if (fd > 2 && fd != ::dirfd (dir))
                open.push_back (fd);
        }

        ::closedir (dir);
    }

    for (const auto fd : open)
        ::close (fd);
}
}

int main (int argc, char* argv[])
{
    closeInheritedDescriptors();

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
