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

#define TESK_FATAL_JUCE_ASSERTIONS 1

namespace tesk_checks
{
    // While above zero on a thread, a failed check there is counted instead of fatal.
    // Only the reader-comparison fuzz target sets it, around the framework's XML parser:
    // it hands that parser arbitrary documents, some of which its debug checks call a
    // programmer's mistake (a name that is not an XML name, say), to see what the
    // framework does with them as a release build does. Nothing else may set it.
    inline thread_local int assertionsTolerated = 0;
    inline thread_local int toleratedAssertionCount = 0;

    inline void juceAssertionFailed (const char* file, int line) noexcept
    {
        if (assertionsTolerated > 0)
        {
            ++toleratedAssertionCount;
            return;
        }

        std::fprintf (stderr, "\nJUCE assertion failed at %s:%d\n", file, line);
        __sanitizer_print_stack_trace();
        std::fflush (stderr);
        std::abort();
    }
}

#define JUCE_LOG_CURRENT_ASSERTION ::tesk_checks::juceAssertionFailed (__FILE__, __LINE__);
