/* A `stderr` of the plug-in's own, for the static libraries linked into it.

   Debian builds its static libpng and libjpeg as code for position-independent
   executables, not for shared objects: their default error handlers read libc's
   `stderr` variable PC-relative, as an executable may (the linker copies the
   variable into it). A plug-in is a shared object and cannot reach another
   object's variable that way, so the link fails. This hidden definition gives
   those references a variable inside the plug-in, set to libc's stream when the
   plug-in is loaded: whatever they print still goes to the host's standard
   error. Hidden, so no host ever binds to it. The plug-in's own code reaches
   `stderr` through its GOT, which the linker now points at this same variable. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

struct _IO_FILE;

__attribute__ ((visibility ("hidden"))) struct _IO_FILE* stderr = NULL;

/* Before any other constructor of the plug-in, so nothing can print first. */
__attribute__ ((constructor (101))) static void teskTakeLibcStderr (void)
{
    struct _IO_FILE** const libcStderr = (struct _IO_FILE**) dlsym (RTLD_DEFAULT, "stderr");

    if (libcStderr != NULL)
        stderr = *libcStderr;
}
