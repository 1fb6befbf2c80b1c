#pragma once

// Input as a person gives it: the X server's own pointer and key events,
// made through XTest, so focus, press-and-hold and the server's delivery all
// take part. Places on screen come from the X server too: a window's root
// position plus a point inside it. Include after the framework's headers:
// Xlib's macros would clash with its names.

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <functional>

namespace varlo::test
{
class RealInput
{
public:
    // Runs while a button or key is held, so the program under test goes on
    // working (its timers, its browser's answers) as it does for a person.
    using Wait = std::function<void (int milliseconds)>;

    explicit RealInput (Wait whileHeld);
    ~RealInput();

    // True when the display is open and has the XTest extension.
    bool isAvailable() const noexcept { return available; }

    void moveTo (juce::Point<int> onScreen);
    void pressButton (int button = 1);
    void releaseButton (int button = 1);

    // Move there, press, hold, release.
    void click (juce::Point<int> onScreen, int holdMs = 100);

    void pressKey (unsigned long keysym);
    void releaseKey (unsigned long keysym);
    void tapKey (unsigned long keysym, int holdMs = 60);

    // The root position of a window's top-left corner, as the X server has it.
    juce::Point<int> rootPositionOf (::Window);

    // The deepest window below `top` of the given size: an embedded client
    // fills the window that holds it, so the deepest is the client itself.
    ::Window deepestOfSize (::Window top, int width, int height);

private:
    void flush();

    Display* const display;
    Wait wait;
    bool available = false;
};
}
