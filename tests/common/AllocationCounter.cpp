#include "AllocationCounter.h"

#include <cstdlib>
#include <malloc.h>

// glibc lets a program interpose its own malloc; these forward to the real
// allocator and count while the calling thread is armed.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
}

namespace
{
    // Initial-exec TLS of plain ints: reading them never allocates.
    thread_local bool armed = false;
    thread_local std::size_t count = 0;

    inline void note() noexcept
    {
        if (armed)
            ++count;
    }
}

void AllocationCounter::arm() noexcept
{
    count = 0;
    armed = true;
}

std::size_t AllocationCounter::disarm() noexcept
{
    armed = false;
    return count;
}

extern "C"
{
    void* malloc (size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        note();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        note();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        note();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }
}
