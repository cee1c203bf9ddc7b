#pragma once

#include <juce_events/juce_events.h>

namespace juce::detail
{
    // JUCE's own single-message dispatcher; declared here so tests can run the
    // message loop without enabling modal loops in the plug-in's configuration.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

/** Runs the message loop for a while, so deferred (callAsync) work happens. */
inline void pumpMessages (int milliseconds = 50)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Dispatches whatever is queued right now, without waiting for more. */
inline void dispatchPendingMessages()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
