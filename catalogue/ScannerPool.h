#pragma once

// The pool of VarloScanner helper processes, shared by every processor in the
// process.
namespace varlo::scan
{
    // Kills every helper process; later requests start fresh ones.
    void killHelpers();

    // The number of helper connections (0: every bundle opens in the host's
    // own process).
    int helperCount();
}
