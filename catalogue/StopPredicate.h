#pragma once

#include <functional>
#include <type_traits>

namespace varlo::catalogue
{
    // What long work of the catalogue asks between its steps: whether its
    // caller wants to give up, and whether that is because the caller is
    // going (its processor is being destroyed, its pool told it to exit).
    // Either test may be empty. Only a caller that is going has a helper
    // process ended that is busy for it; one that merely no longer wants the
    // answer (a roll whose slot moved on, a prefetch making way for playback)
    // leaves the helper to finish the bundle, as ending it would cost a
    // helper and make a slow but good bundle look like a hanging one.
    class StopPredicate
    {
    public:
        using Test = std::function<bool()>;

        StopPredicate() = default;

        // A caller that may give up but is never going.
        template <typename Fn,
                  std::enable_if_t<std::is_constructible_v<Test, Fn>
                                       && ! std::is_same_v<std::decay_t<Fn>, StopPredicate>, int> = 0>
        StopPredicate (Fn givesUp) : givingUp (std::move (givesUp))
        {
        }

        StopPredicate (Test givesUp, Test going) : givingUp (std::move (givesUp)), goingAway (std::move (going))
        {
        }

        // The caller gives up, whatever the reason; a caller that is going
        // always does.
        bool operator()() const
        {
            return isGoing() || (givingUp != nullptr && givingUp());
        }

        bool isGoing() const
        {
            return goingAway != nullptr && goingAway();
        }

    private:
        Test givingUp, goingAway;
    };
}
