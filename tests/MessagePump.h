#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own message pump, which a plug-in build does not expose (no modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// What a host's message loop does between its other work, for tests that run on the
// message thread without one.
namespace messagepump
{
// Delivers one pending message or window event, if there is one.
inline bool deliverOne() { return juce::dispatchNextMessageOnSystemQueue (true); }

// Delivers what is pending, up to a bound in case something keeps posting.
inline void deliverPending (int limit = 1000)
{
    for (int i = 0; i < limit && deliverOne(); ++i)
    {
    }
}
} // namespace messagepump
