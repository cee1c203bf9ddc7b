#pragma once

#include <array>
#include <atomic>

/**
    Hands a value of plain data from one writer thread to one reader thread without
    locks, waiting or allocation on either side: three slots, one the writer fills,
    one the reader holds, and one in between that they swap through a single atomic.
    The reader always takes the latest complete value; values written between two
    reads are skipped, never torn.

    One writer at a time (callers serialise their writes) and one reader at a time.
*/
template <typename T>
class TripleBuffer
{
public:
    explicit TripleBuffer (const T& initial = {}) noexcept
    {
        slots.fill (initial);
    }

    /** Publishes a copy of value; the reader takes it at its next read(). */
    void write (const T& value) noexcept
    {
        slots[static_cast<size_t> (back)] = value;
        back = shared.exchange (back | kFresh, std::memory_order_acq_rel) & kIndexMask;
    }

    /** Copies the latest value into out and returns true when one was published since
        the last read; otherwise leaves out alone and returns false. */
    bool read (T& out) noexcept
    {
        if ((shared.load (std::memory_order_acquire) & kFresh) == 0)
            return false;

        front = shared.exchange (front, std::memory_order_acq_rel) & kIndexMask;
        out = slots[static_cast<size_t> (front)];
        return true;
    }

private:
    static constexpr int kIndexMask = 3;
    static constexpr int kFresh = 4;

    std::array<T, 3> slots;
    int back = 0;                       // the writer's slot
    int front = 1;                      // the reader's slot
    std::atomic<int> shared { 2 };      // the slot in between, and whether it is new

    static_assert (std::atomic<int>::is_always_lock_free);
};
