#include <gtest/gtest.h>
#include "look/RididButton.h"
#include "tests/support/MessagePump.h"

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>

namespace
{
    // Holds a real key (by its X keysym) on the X server the tests run on, through the XTest
    // extension, so that the server's own key repeat (release/press pairs) reaches the button as it
    // would from a keyboard. Loaded at run time like JUCE's X libraries; unavailable without a
    // display.
    class FakeKeyboard
    {
    public:
        explicit FakeKeyboard (unsigned long keysym)
        {
            auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
            auto* xtest = dlopen ("libXtst.so.6", RTLD_LAZY | RTLD_LOCAL);

            if (x11 == nullptr || xtest == nullptr)
                return;

            auto openDisplay = reinterpret_cast<void* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
            auto toKeycode   = reinterpret_cast<unsigned char (*) (void*, unsigned long)> (dlsym (x11, "XKeysymToKeycode"));
            closeDisplay     = reinterpret_cast<int (*) (void*)> (dlsym (x11, "XCloseDisplay"));
            setErrorHandler  = reinterpret_cast<ErrorHandler (*) (ErrorHandler)> (dlsym (x11, "XSetErrorHandler"));
            sync             = reinterpret_cast<int (*) (void*, int)> (dlsym (x11, "XSync"));
            fakeKey          = reinterpret_cast<int (*) (void*, unsigned int, int, unsigned long)> (dlsym (xtest, "XTestFakeKeyEvent"));

            if (openDisplay == nullptr || toKeycode == nullptr || closeDisplay == nullptr || sync == nullptr
                 || fakeKey == nullptr || setErrorHandler == nullptr)
                return;

            // JUCE installs its forgiving X error handler only in a JUCEApplication; without it the
            // first harmless error on a desktop without a window manager (an atom it lacks) would end
            // the test program. Put one in for the life of this keyboard.
            previousErrorHandler = setErrorHandler (ignoreError);

            display = openDisplay (nullptr);

            if (display != nullptr)
                keyCode = toKeycode (display, keysym);
        }

        ~FakeKeyboard()
        {
            if (isAvailable() && held)
                setKey (false);

            if (display != nullptr)
                closeDisplay (display);

            if (setErrorHandler != nullptr)
                setErrorHandler (previousErrorHandler);
        }

        bool isAvailable() const noexcept    { return display != nullptr && keyCode != 0; }

        void setKey (bool down)
        {
            held = down;
            fakeKey (display, keyCode, down ? 1 : 0, 0);
            sync (display, 0);
        }

    private:
        using ErrorHandler = int (*) (void*, void*);

        static int ignoreError (void*, void*)    { return 0; }

        void* display = nullptr;
        ErrorHandler (*setErrorHandler) (ErrorHandler) = nullptr;
        ErrorHandler previousErrorHandler = nullptr;
        unsigned char keyCode = 0;
        bool held = false;
        int (*closeDisplay) (void*) = nullptr;
        int (*sync) (void*, int) = nullptr;
        int (*fakeKey) (void*, unsigned int, int, unsigned long) = nullptr;
    };

    struct KeyAndClickCounter final : public juce::KeyListener,
                                      public juce::Button::Listener
    {
        explicit KeyAndClickCounter (int keyCodeToCount) : keyCode (keyCodeToCount) {}

        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            if (key.getKeyCode() == keyCode)
                ++keyPresses;

            return false;
        }

        void buttonClicked (juce::Button*) override    { ++clicks; }

        const int keyCode;
        int keyPresses = 0, clicks = 0;
    };

    // Asks the button's key state between message-loop turns, where a paint could ask it too.
    struct KeyStateSampler final : public juce::Timer
    {
        explicit KeyStateSampler (int keyCodeToSample) : keyCode (keyCodeToSample) {}

        void timerCallback() override
        {
            if (sampling && ! RididButton::isKeyCurrentlyDown (keyCode))
                ++upWhileHeld;
        }

        const int keyCode;
        bool sampling = false;
        int upWhileHeld = 0;
    };

    struct HeldKey
    {
        const char* label;
        unsigned long keysym;
        int keyCode;
    };

    const HeldKey heldKeys[] =
    {
        { "Return", 0xff0d /* XK_Return */, juce::KeyPress::returnKey },
        { "Space",  0x0020 /* XK_space */,  juce::KeyPress::spaceKey },
    };
}

// X repeats a held key as release/press pairs. JUCE's own key table now and then takes such a
// release for a real one, and a paint at that moment clicked the button while Return was still
// held. Holding the real key (Return, or Space, which presses in the same way) must give one
// click, after the release, and no moment at which the button believes the key is up.
TEST (RididButtonRealKeyboard, HoldingReturnOrSpaceWithKeyRepeatClicksOnceAfterTheRelease)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";

    for (const auto& held : heldKeys)
    {
        SCOPED_TRACE (held.label);
        FakeKeyboard keyboard (held.keysym);

        if (! keyboard.isAvailable())
            GTEST_SKIP() << "no XTest on this display";

        juce::Component window;
        RididButton button ("OK");
        KeyAndClickCounter counter (held.keyCode);
        KeyStateSampler sampler (held.keyCode);

        window.setBounds (40, 40, 200, 60);
        window.addAndMakeVisible (button);
        button.setBounds (50, 20, 100, 20);
        button.addKeyListener (&counter);
        button.addListener (&counter);

        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);

        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            button.grabKeyboardFocus();
            return button.hasKeyboardFocus (false);
        }, 5000)) << "the test window never got the keyboard focus";

        keyboard.setKey (true);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return counter.keyPresses > 0; }, 5000));

        // Hold long enough for the server to repeat the key many times (it waits ~0.6 s first).
        sampler.sampling = true;
        sampler.startTimer (1);
        testing_support::pumpUntil ([&] { return counter.keyPresses > 40; }, 4000);
        sampler.sampling = false;
        sampler.stopTimer();

        const auto clicksWhileHeld = counter.clicks;
        keyboard.setKey (false);

        ASSERT_GT (counter.keyPresses, 5) << "the key was not repeated: nothing was tested";
        EXPECT_EQ (sampler.upWhileHeld, 0);
        EXPECT_EQ (clicksWhileHeld, 0);

        EXPECT_TRUE (testing_support::pumpUntil ([&] { return counter.clicks > 0; }, 5000));
        testing_support::pumpMessages (300);
        EXPECT_EQ (counter.clicks, 1);

        button.removeKeyListener (&counter);
        button.removeListener (&counter);
        window.removeFromDesktop();
    }
}
#endif
