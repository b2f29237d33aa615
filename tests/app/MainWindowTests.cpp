// The main window as the desktop sees it, built in the test program as the application builds it:
// its content, title, stacking, frame and buttons. A second copy of the program is a matter for
// tests that start the program itself.

#include <gtest/gtest.h>

#include "app/MainWindow.h"
#include "screen/MainComponent.h"
#include "simulator/SimulatorControl.h"
#include "tests/support/MessagePump.h"
#include "tests/support/UpdaterHarness.h"

namespace
{
    class MainWindowTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! UpdaterHarness::prepareDesktop())
                GTEST_SKIP() << "no display: the window cannot be put on the desktop";

            SIM_Reset();
            window = std::make_unique<MainWindow>();
        }

        void TearDown() override
        {
            window.reset();
            SIM_Reset();
        }

        std::unique_ptr<MainWindow> window;
    };
}

TEST_F (MainWindowTest, ContentIsTheMainComponentAt456By154)
{
    auto* content = dynamic_cast<MainComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);

    EXPECT_EQ (content->getWidth(), 456);
    EXPECT_EQ (content->getHeight(), 154);

    // The layout of the Idle screen follows from that size (the screen tables' tests check the
    // buttons' places in it).
    for (auto* child : content->getChildren())
    {
        if (child->getName() == "OK")
        {
            EXPECT_EQ (child->getBounds(), buttonBounds (ButtonPlace::right, 456, 154));
        }
        else if (child->getName() == "Cancel")
        {
            EXPECT_EQ (child->getBounds(), buttonBounds (ButtonPlace::left, 456, 154));
        }
    }
}

TEST_F (MainWindowTest, TitleIsTheProgramTextNotTheConstructionTitle)
{
    EXPECT_EQ (window->getName(), juce::String ("Updater Program"));
}

TEST_F (MainWindowTest, CentredOnTheScreen)
{
    const auto bounds = window->getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);
    ASSERT_NE (display, nullptr);

    // The window was centred with its drawn title bar; the native frame that replaces it may
    // move the content by up to a title bar's height.
    const auto offset = bounds.getCentre() - display->userArea.getCentre();
    EXPECT_LE (std::abs (offset.x), 2) << bounds.toString() << " on " << display->userArea.toString();
    EXPECT_LE (std::abs (offset.y), 40) << bounds.toString() << " on " << display->userArea.toString();
}

TEST_F (MainWindowTest, ShownOnTopWithANativeTitleBar)
{
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
}

TEST_F (MainWindowTest, NeitherResizableNorOfferingAnyTitleBarButton)
{
    EXPECT_FALSE (window->isResizable());
    EXPECT_EQ (window->getCloseButton(), nullptr);
    EXPECT_EQ (window->getMinimiseButton(), nullptr);
    EXPECT_EQ (window->getMaximiseButton(), nullptr);

    const auto forbidden = juce::ComponentPeer::windowHasCloseButton | juce::ComponentPeer::windowHasMinimiseButton
                         | juce::ComponentPeer::windowHasMaximiseButton | juce::ComponentPeer::windowIsResizable;

    EXPECT_EQ (window->getDesktopWindowStyleFlags() & forbidden, 0);

    ASSERT_NE (window->getPeer(), nullptr);
    EXPECT_EQ (window->getPeer()->getStyleFlags() & forbidden, 0);
}

// Screen readers call the window by the title it shows (not by the title it was made with), and
// meet the screen's elements in it, not the content as an unnamed element of its own.
TEST_F (MainWindowTest, ScreenReadersCallItByItsTitleAndMeetTheScreensElements)
{
    auto* handler = window->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);

    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::window);
    EXPECT_EQ (handler->getTitle(), juce::String ("Updater Program"));
    EXPECT_EQ (handler->getTitle(), window->getName());

    juce::StringArray titles;

    for (auto* child : handler->getChildren())
    {
        EXPECT_NE (&child->getComponent(), window->getContentComponent());
        titles.add (child->getTitle());
    }

    EXPECT_EQ (titles, juce::StringArray ({ "Update Start", "Please USB-B Conect & Push OK Button.", "Cancel", "OK" }));
}
