#pragma once

// Force-included into every C++ file of the sanitizer configurations (see
// cmake/Sanitizers.cmake), which also build JUCE with its debug checks on.
// JUCE reports a failed jassert, and a leaked object at exit, through
// JUCE_LOG_CURRENT_ASSERTION and otherwise carries on. Here that report prints
// where it happened and aborts, so misuse of the framework fails the test or
// fuzz run instead of scrolling past in a log.

#include <cstdio>
#include <cstdlib>

#include <sanitizer/common_interface_defs.h>

namespace tesk_checks
{
    [[noreturn]] inline void juceAssertionFailed (const char* file, int line) noexcept
    {
        std::fprintf (stderr, "\nJUCE assertion failed at %s:%d\n", file, line);
        __sanitizer_print_stack_trace();
        std::fflush (stderr);
        std::abort();
    }
}

#define JUCE_LOG_CURRENT_ASSERTION ::tesk_checks::juceAssertionFailed (__FILE__, __LINE__);
