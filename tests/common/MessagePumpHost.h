#pragma once

#include <juce_events/juce_events.h>

/** Runs the host's message loop for a while (the host configuration permits modal loops),
    so hosted plug-ins get their timers and deferred calls. */
inline void pumpHostMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
