/*
 * Defines allocation, locking and waiting functions under their libc names, so calls from the test
 * binary pass through here before reaching the real ones. Each wrapper bumps a counter if its own
 * thread is armed and then forwards the call unchanged, so the program behaves as usual. The flag
 * and counters are thread-local, which means arm and disarm have to run on the thread being
 * measured and need no locking themselves. The forwarding pointers must be resolved before
 * anything is armed, because the lookup could itself allocate or lock.
 */
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

// glibc lets a program interpose its own malloc: these forward to the real
// allocator. The pthread and sleep functions forward to the next definition
// (libc's), looked up once at start-up, before any thread is armed.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // Initial-exec TLS of plain values: reading them never allocates.
    thread_local bool armed = false;
    thread_local RealtimeGuard::Violations seen;

    // RTLD_NEXT starts the search after the object that contains this code. An ordinary lookup
    // could find the wrapper below, which would then call itself without end.
    template <typename Function>
    Function next (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    struct RealFunctions
    {
        int (*mutexLock) (pthread_mutex_t*) = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
        int (*mutexTryLock) (pthread_mutex_t*) = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
        int (*mutexTimedLock) (pthread_mutex_t*, const timespec*) = next<int (*) (pthread_mutex_t*, const timespec*)> ("pthread_mutex_timedlock");
        int (*rdLock) (pthread_rwlock_t*) = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
        int (*wrLock) (pthread_rwlock_t*) = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
        // glibc on x86-64 exports two versions of the condition functions that treat
        // pthread_cond_t differently, and an unversioned lookup may return the old one. Naming the
        // version keeps the wrapper in step with how conditions are initialised today.
        int (*condWait) (pthread_cond_t*, pthread_mutex_t*) = reinterpret_cast<int (*) (pthread_cond_t*, pthread_mutex_t*)> (dlvsym (RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
        int (*condTimedWait) (pthread_cond_t*, pthread_mutex_t*, const timespec*) = reinterpret_cast<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> (dlvsym (RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
        int (*semWait) (sem_t*) = next<int (*) (sem_t*)> ("sem_wait");
        int (*nanoSleep) (const timespec*, timespec*) = next<int (*) (const timespec*, timespec*)> ("nanosleep");
        int (*clockNanoSleep) (clockid_t, int, const timespec*, timespec*) = next<int (*) (clockid_t, int, const timespec*, timespec*)> ("clock_nanosleep");
        int (*uSleep) (useconds_t) = next<int (*) (useconds_t)> ("usleep");
        int (*schedYield)() = next<int (*)()> ("sched_yield");
    };

    // Being a function-local static, the table is built on first use, so a wrapper called from
    // another file's static initialiser still finds its pointers filled in.
    const RealFunctions& real()
    {
        static const RealFunctions functions;
        return functions;
    }

    // Resolve before main, while nothing is armed.
    [[maybe_unused]] const auto& resolvedAtStartUp = real();

    inline void allocation() noexcept { if (armed) ++seen.allocations; }
    // Freeing null does nothing, so it is not counted.
    inline void deallocation (const void* p) noexcept { if (armed && p != nullptr) ++seen.deallocations; }
    inline void lock() noexcept { if (armed) ++seen.locks; }
    inline void wait() noexcept { if (armed) ++seen.waits; }
}

void RealtimeGuard::arm() noexcept
{
    // Counters are cleared before the flag goes up, so a second arm without a disarm drops what
    // was seen so far and starts again.
    seen = {};
    armed = true;
}

RealtimeGuard::Violations RealtimeGuard::disarm() noexcept
{
    // The flag drops first, so nothing done while returning is counted. The counters keep their
    // values until the next arm.
    armed = false;
    return seen;
}

extern "C"
{
    void* malloc (size_t size)                       { allocation(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)             { allocation(); return __libc_calloc (n, size); }
    // A realloc counts as one allocation whatever it does, even when it moves the block or shrinks
    // it; the release of the old block is not counted separately.
    void* realloc (void* p, size_t size)             { allocation(); return __libc_realloc (p, size); }
    // Has to forward to the same glibc allocator as the functions above, since blocks they hand
    // out come back here.
    void free (void* p)                              { deallocation (p); __libc_free (p); }
    void* memalign (size_t alignment, size_t size)   { allocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { allocation(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        allocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }

    int pthread_mutex_lock (pthread_mutex_t* m)                      { lock(); return real().mutexLock (m); }
    // Counted before the attempt, so a try that fails adds to the total just like one that
    // succeeds. The other wrappers count first too.
    int pthread_mutex_trylock (pthread_mutex_t* m)                   { lock(); return real().mutexTryLock (m); }
    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) { lock(); return real().mutexTimedLock (m, t); }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)                  { lock(); return real().rdLock (l); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)                  { lock(); return real().wrLock (l); }
    // Counts as a lock rather than a wait, although it may block.
    int sem_wait (sem_t* s)                                          { lock(); return real().semWait (s); }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)    { wait(); return real().condWait (c, m); }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) { wait(); return real().condTimedWait (c, m, t); }
    int nanosleep (const timespec* t, timespec* r)                   { wait(); return real().nanoSleep (t, r); }
    // The sleep wrappers count calls, not time: a sleep of zero length still adds one.
    int clock_nanosleep (clockid_t c, int f, const timespec* t, timespec* r) { wait(); return real().clockNanoSleep (c, f, t, r); }
    int usleep (useconds_t u)                                        { wait(); return real().uSleep (u); }
    int sched_yield()                                                { wait(); return real().schedYield(); }
}
