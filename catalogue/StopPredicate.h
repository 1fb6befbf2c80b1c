#pragma once

#include <functional>

namespace varlo::catalogue
{
    // Answers true when the caller wants to give up; may be empty. Long work
    // of the catalogue asks it between steps.
    using StopPredicate = std::function<bool()>;

    inline bool wantsToStop (const StopPredicate& shouldStop)
    {
        return shouldStop != nullptr && shouldStop();
    }
}
