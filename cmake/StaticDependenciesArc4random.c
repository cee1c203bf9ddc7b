/* An `arc4random` of the binary's own, for the static C++ runtime linked into it.

   The libstdc++ of Debian 12's GCC was configured against glibc 2.36, so its
   `std::random_device` takes `arc4random` from libc, the only glibc 2.36 symbol
   anything in our binaries needs. Linked statically, that one reference would
   make Tesk refuse to load on every glibc 2.35 system (Ubuntu 22.04, Linux Mint
   21). This hidden definition satisfies the runtime's reference inside the
   binary, on `getrandom` (glibc 2.25) with /dev/urandom behind it for kernels
   without the system call. Like glibc's own, it never returns without
   randomness: with no source at all it aborts, as glibc's does. Hidden, so no
   host ever binds to it. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/random.h>
#include <unistd.h>

static int teskFillFromUrandom (unsigned char* bytes, size_t size)
{
    int fd;

    do
        fd = open ("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return 0;

    size_t got = 0;

    while (got < size)
    {
        const ssize_t n = read (fd, bytes + got, size - got);

        if (n > 0)
            got += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }

    close (fd);
    return got == size;
}

__attribute__ ((visibility ("hidden"))) uint32_t arc4random (void)
{
    uint32_t value = 0;
    unsigned char* const bytes = (unsigned char*) &value;
    size_t got = 0;

    while (got < sizeof (value))
    {
        const ssize_t n = getrandom (bytes + got, sizeof (value) - got, 0);

        if (n > 0)
        {
            got += (size_t) n;
        }
        else if (n < 0 && errno == EINTR)
        {
            continue;
        }
        else
        {
            if (! teskFillFromUrandom (bytes, sizeof (value)))
                __builtin_abort();

            return value;
        }
    }

    return value;
}
