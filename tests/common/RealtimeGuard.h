#pragma once

#include <cstddef>

/**
    Watches the calling thread for what an audio callback must never do:
    allocate or free memory, take a lock, wait or sleep. A test binary that
    links RealtimeGuard.cpp replaces malloc, free and friends (and so every
    operator new and delete)
    and interposes the pthread lock, condition, semaphore and sleep functions;
    calls are counted only on a thread that is armed.
*/
namespace RealtimeGuard
{
    struct Violations
    {
        std::size_t allocations = 0;
        std::size_t deallocations = 0;  // free and delete of memory (null pointers aside): the last owner let go here
        std::size_t locks = 0;          // mutex, rwlock and semaphore acquisitions, tries included
        std::size_t waits = 0;          // condition waits, sleeps, yields
        std::size_t total() const noexcept { return allocations + deallocations + locks + waits; }
    };

    /** Starts watching this thread from zero. */
    void arm() noexcept;

    /** Stops watching and returns what this thread did while armed. */
    Violations disarm() noexcept;
}
