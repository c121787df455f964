#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

// A host keeps its own X error handler; without one, Xlib ends the process on the first
// error. A bare virtual server has no window manager, so the atoms a window manager
// defines do not exist and JUCE's window set-up asks for some of them anyway.
static int ignoreXError (Display*, XErrorEvent*) { return 0; }

int main (int argc, char** argv)
{
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
