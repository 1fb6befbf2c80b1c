#pragma once

#include <functional>
#include <optional>

// The random numbers a roll search draws, so that a search can be steered.
namespace varlo::roll
{
    struct SearchDraws
    {
        std::function<int (int)> nextIndex;   // an index below the given count, one per step of the shuffle
        std::function<double()> nextUniform;  // a number in [0, 1), one per roulette
    };

    // The searches that start from now on draw from `draws` instead of a
    // freshly seeded generator of their own; nullopt goes back to that.
    void steerRollSearches (std::optional<SearchDraws> draws);
}
