#include "tests/PrivateDisplay.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace varlo::test
{
const PrivateDisplay& PrivateDisplay::ofThisProcess()
{
    static const PrivateDisplay display;
    return display;
}

PrivateDisplay::PrivateDisplay()
{
    int fds[2];

    if (pipe (fds) != 0)
        return;

    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    const auto fd = std::to_string (fds[1]);
    const char* const args[] = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset", nullptr };
    const auto parent = getpid();

    pid = fork();

    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (getppid() != parent)
            _exit (1);

        close (fds[0]);
        execvp (args[0], const_cast<char* const*> (args));
        _exit (127);
    }

    close (fds[1]);

    // The server writes its number once it accepts connections.
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };

    while (pid > 0 && poll (&p, 1, 15000) > 0)
    {
        char c = 0;

        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;

        number += c;
    }

    close (fds[0]);

    if (! number.empty())
        displayName = ":" + juce::String (number);
}

PrivateDisplay::~PrivateDisplay()
{
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);
    int status = 0;
    waitpid (pid, &status, 0);
}
}
