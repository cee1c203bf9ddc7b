#pragma once

#include <cstddef>

/**
    Counts heap allocations made by the current thread while armed. The test
    binary that links AllocationCounter.cpp replaces malloc and friends (and so
    every operator new, which goes through malloc), so nothing escapes.
*/
namespace AllocationCounter
{
    /** Starts counting on this thread from zero. */
    void arm() noexcept;

    /** Stops counting and returns how many allocations this thread made while armed. */
    std::size_t disarm() noexcept;
}
