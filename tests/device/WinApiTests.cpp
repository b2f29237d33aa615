// The Windows interfaces as the program relies on them. Off Windows these are the stand-ins; on
// Windows the same cases run against the real functions, which keeps the stand-ins honest.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/WinApi.h"
#include "tests/device/GenerousWait.h"
#include "tests/support/MessagePump.h"

#if ! defined (_WIN32)
 #include "platform/InstanceLock.h"
 #include "platform/QuitSignals.h"
 #include <csignal>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    //==============================================================================
    enum class EventStep { set, wait };

    // One step of a script run against a single event. Set steps carry 0 in expectedWait, which
    // the test does not read for them.
    struct EventAction
    {
        EventStep step;
        DWORD expectedWait;   // only for wait steps
    };

    // The two BOOLs go straight into CreateEventW, so a row fixes both the kind of event and its
    // first state before any action runs.
    struct EventCase
    {
        const char* label;
        BOOL manualReset;
        BOOL initiallySignalled;
        std::vector<EventAction> actions;
    };

    void PrintTo (const EventCase& c, std::ostream* os)     { *os << c.label; }

    // These three constants let the rows below read as plain sequences; signalled and timedOut are
    // both zero-length waits that differ only in the result they expect.
    constexpr EventAction set       { EventStep::set, 0 };
    constexpr EventAction signalled { EventStep::wait, WAIT_OBJECT_0 };
    constexpr EventAction timedOut  { EventStep::wait, WAIT_TIMEOUT };

    // The same script tells the two kinds apart. After one set, an automatic event gives
    // WAIT_OBJECT_0 once and then WAIT_TIMEOUT, because the successful wait resets it; a manual
    // one gives WAIT_OBJECT_0 on all three waits of manualStaysSignalled, since nothing in that
    // row resets it.
    const EventCase eventCases[] =
    {
        { "autoStartsUnsignalled",         FALSE, FALSE, { timedOut } },
        { "autoLetsOneWaitThrough",        FALSE, FALSE, { set, signalled, timedOut } },
        { "autoCreatedSignalled",          FALSE, TRUE,  { signalled, timedOut } },
        { "autoSetTwiceIsOneSignal",       FALSE, FALSE, { set, set, signalled, timedOut } },
        { "autoSignalsAgainAfterWait",     FALSE, FALSE, { set, signalled, set, signalled } },
        { "manualStaysSignalled",          TRUE,  FALSE, { set, signalled, signalled, signalled } },
        { "manualCreatedSignalled",        TRUE,  TRUE,  { signalled, signalled } },
        { "manualStartsUnsignalled",       TRUE,  FALSE, { timedOut } },
    };

    class EventTest : public ::testing::TestWithParam<EventCase> {};

    TEST_P (EventTest, FollowsWindowsSemantics)
    {
        const auto& c = GetParam();
        // The null name makes an unnamed event, so each case gets its own object and no state
        // carries over from the row before.
        auto event = CreateEventW (nullptr, c.manualReset, c.initiallySignalled, nullptr);
        ASSERT_NE (event, nullptr);

        for (size_t i = 0; i < c.actions.size(); ++i)
        {
            SCOPED_TRACE ("action " + std::to_string (i));
            const auto& action = c.actions[i];

            switch (action.step)
            {
                // Win32 promises only a nonzero BOOL on success, so the result is compared with
                // FALSE and not with TRUE.
                case EventStep::set:    EXPECT_NE (SetEvent (event), FALSE); break;
                // The timeout of 0 reports the state at once and keeps the table quick, yet a
                // successful wait on an automatic event still uses up the signal.
                case EventStep::wait:   EXPECT_EQ (WaitForSingleObject (event, 0), action.expectedWait); break;
            }
        }

        EXPECT_NE (CloseHandle (event), FALSE);
    }

    // The label becomes the last part of the test name, so it has to be unique within its table
    // and made of letters, digits and underscores only.
    INSTANTIATE_TEST_SUITE_P (Events, EventTest, ::testing::ValuesIn (eventCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    //==============================================================================
    TEST (EventWaits, FiniteWaitOnUnsignalledEventTimesOut)
    {
        auto event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
        // The table only waits with a timeout of 0. This goes through a wait that has to let time
        // pass before it gives up.
        EXPECT_EQ (WaitForSingleObject (event, 20), WAIT_TIMEOUT);
        CloseHandle (event);
    }

    TEST (EventWaits, InfiniteWaitReturnsWhenAnotherThreadSets)
    {
        auto event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
        // Starts as WAIT_FAILED so that a result the waiter never wrote cannot be taken for
        // success.
        std::atomic<DWORD> result { WAIT_FAILED };

        std::thread waiter ([&] { result = WaitForSingleObject (event, INFINITE); });
        // The order of this call and the wait does not matter: an automatic event keeps its signal
        // until a wait takes it, so a waiter that starts late returns at once.
        SetEvent (event);
        waiter.join();

        EXPECT_EQ (result.load(), WAIT_OBJECT_0);
        // The waiter consumed the one signal.
        EXPECT_EQ (WaitForSingleObject (event, 0), WAIT_TIMEOUT);
        CloseHandle (event);
    }

    // Liveness bound for things that should happen at once; not a measure of speed.
    bool eventually (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        // The steady clock does not jump when the system time is changed, so the bound can neither
        // run out early nor stretch.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! condition())
        {
            // The condition is asked once more after the deadline, because it may have come true
            // between the last check and the look at the clock, for instance when this thread was
            // not scheduled for a while.
            if (std::chrono::steady_clock::now() >= deadline)
                return condition();

            // The short sleep gives the processor to the threads being waited for instead of
            // spinning against them.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    TEST (EventWaits, ManualResetReleasesEveryWaiter)
    {
        auto event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
        constexpr int waiterCount = 3;
        // Two counters are needed: started shows that the threads are running before the signal,
        // released that their waits came back.
        std::atomic<int> started { 0 }, released { 0 };
        std::vector<std::thread> waiters;

        for (int i = 0; i < waiterCount; ++i)
            waiters.emplace_back ([&]
            {
                // Counted before the wait, since a thread cannot report that it is already
                // blocked. The pause after the count is reached covers the gap between this line
                // and the wait itself.
                ++started;

                if (WaitForSingleObject (event, INFINITE) == WAIT_OBJECT_0)
                    ++released;
            });

        // Give the waiters time to block, so that the one SetEvent has to wake them all (a waiter
        // that arrives late only finds the event already set, which proves less).
        ASSERT_TRUE (eventually ([&] { return started.load() == waiterCount; }));
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        SetEvent (event);
        // EXPECT and not ASSERT: returning here would skip the joins, and destroying a std::thread
        // that is still joinable ends the whole program.
        EXPECT_TRUE (eventually ([&] { return released.load() == waiterCount; }));

        // However many the one signal released, let the rest go before joining.
        while (released.load() < waiterCount)
        {
            SetEvent (event);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        // The loop before has seen all three waiters released, so no join can block on a wait
        // still pending, and the handle is closed only after its last user has gone.
        for (auto& w : waiters)
            w.join();

        CloseHandle (event);
    }

    TEST (EventWaits, AutoResetReleasesOneWaiterPerSignal)
    {
        // Automatic reset is what this test rests on: two threads wait on one event, and each
        // SetEvent may let only one of them go. Which one goes first is left open.
        auto event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
        std::atomic<int> released { 0 };
        std::vector<std::thread> waiters;

        for (int i = 0; i < 2; ++i)
            waiters.emplace_back ([&]
            {
                // Bounded, unlike the waits above: if a signal went missing, the thread would
                // still end and the join below would return.
                if (WaitForSingleObject (event, (DWORD) generousWaitMs) == WAIT_OBJECT_0)
                    ++released;
            });

        SetEvent (event);

        // The second signal must not be sent before the first has been taken. Two SetEvent calls
        // on an event that is still signalled leave one signal, and one waiter would get nothing.
        while (released.load() == 0)
            std::this_thread::yield();

        // The signal went to that one waiter: nothing is left for anyone else.
        EXPECT_EQ (WaitForSingleObject (event, 0), WAIT_TIMEOUT);

        SetEvent (event);

        for (auto& w : waiters)
            w.join();

        // Checked after the joins, when both threads have finished counting: 2 means that each of
        // the two signals released one waiter.
        EXPECT_EQ (released.load(), 2);
        CloseHandle (event);
    }

   #if ! defined (_WIN32)
    // On Windows a stale handle value may be reused at once, and closing one trips the debugger;
    // the stand-ins can promise more.
    TEST (EventWaits, ClosedHandleIsRefused)
    {
        // Manual and already signalled, so a wait on the live event would return WAIT_OBJECT_0
        // straight away. WAIT_FAILED below therefore comes from the closed handle, and the
        // infinite wait does not depend on anyone setting the event.
        auto event = CreateEventW (nullptr, TRUE, TRUE, nullptr);
        ASSERT_NE (CloseHandle (event), FALSE);

        EXPECT_EQ (WaitForSingleObject (event, 0), WAIT_FAILED);
        EXPECT_EQ (WaitForSingleObject (event, INFINITE), WAIT_FAILED);
        EXPECT_EQ (SetEvent (event), FALSE);
        // Closing a second time must report failure as well, not only using the handle.
        EXPECT_EQ (CloseHandle (event), FALSE);
    }
   #endif

    //==============================================================================
    struct PostedMessage
    {
        HWND window;
        UINT message;
        WPARAM wParam;
        // Worked out inside the window procedure at delivery, so it tells which thread ran the
        // procedure and not which one posted.
        bool onMessageThread;
    };

    // A window procedure is a plain function without room for a test object, so what it records
    // lives at namespace scope. SetUp empties the list, or messages of one test would count in the
    // next.
    std::mutex receivedLock;
    std::vector<PostedMessage> received;

    LRESULT CALLBACK recordingProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Windows sends messages of its own while a window is created and destroyed, and those lie
        // below WM_USER. Keeping only the range from WM_USER up leaves the posted test messages,
        // so the tests can compare exact counts.
        if (message >= WM_USER)
        {
            const std::lock_guard<std::mutex> guard (receivedLock);
            received.push_back ({ window, message, wParam, juce::MessageManager::existsAndIsCurrentThread() });
        }

        // Recorded messages are passed on too; default handling is needed for the ones below
        // WM_USER, because without it creating a window can fail.
        return DefWindowProcA (window, message, wParam, lParam);
    }

    // Returns a copy made under the lock, so callers can go through it without holding the lock
    // while the procedure may still add to the list.
    std::vector<PostedMessage> receivedSoFar()
    {
        const std::lock_guard<std::mutex> guard (receivedLock);
        return received;
    }

    constexpr const char* testClassName = "DEVICE_TESTS_WINDOW";
    // Lies above WM_USER so that recordingProcedure does not filter it out.
    constexpr UINT testMessage = WM_USER + 0x20;

    // Registers the class before each test and removes it afterwards. Tests make their windows
    // with createWindow(), which keeps a list for the clean-up; one that goes earlier has to go
    // through destroyWindow() so that the list stays right.
    class WindowTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            {
                const std::lock_guard<std::mutex> guard (receivedLock);
                received.clear();
            }

            instance = GetModuleHandleA (nullptr);
            ASSERT_NE (instance, nullptr);

            // The braces zero every field, so those not set here, such as icon, cursor and menu,
            // count as not given.
            WNDCLASSA windowClass {};
            windowClass.lpfnWndProc = recordingProcedure;
            windowClass.hInstance = instance;
            windowClass.lpszClassName = testClassName;
            ASSERT_NE (RegisterClassA (&windowClass), 0);
        }

        void TearDown() override
        {
            // Windows go before their class: Windows refuses to unregister a class that still has
            // windows, and the name would then be taken when the next SetUp registers it.
            for (auto w : windows)
                DestroyWindow (w);

            UnregisterClassA (testClassName, instance);
        }

        HWND createWindow()
        {
            // Without WS_VISIBLE the window never shows on screen; it is there only as an address
            // for messages.
            auto w = CreateWindowExA (0, testClassName, testClassName, WS_DISABLED | WS_OVERLAPPEDWINDOW,
                                      0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
            // A failed creation is handed back as null for the test to judge, but kept off the
            // list so that TearDown does not try to destroy it.
            if (w != nullptr)
                windows.push_back (w);

            return w;
        }

        void destroyWindow (HWND w)
        {
            EXPECT_NE (DestroyWindow (w), FALSE);
            // Taken off the list so that TearDown does not destroy it again. With handle values
            // being reused, a stale entry could even name a newer window.
            windows.erase (std::remove (windows.begin(), windows.end(), w), windows.end());
        }

        HINSTANCE instance = nullptr;
        std::vector<HWND> windows;
    };

    TEST_F (WindowTest, MessagesPostedFromAnotherThreadArriveOnTheMessageThreadInOrder)
    {
        auto window = createWindow();
        ASSERT_NE (window, nullptr);

        constexpr int count = 200;
        std::atomic<int> refused { 0 };

        std::thread poster ([&]
        {
            for (int i = 0; i < count; ++i)
                if (PostMessageA (window, testMessage, (WPARAM) i, 0) == FALSE)
                    ++refused;
        });
        // The join comes before any pumping, so all 200 messages have been posted from the other
        // thread before this one starts to deliver them.
        poster.join();
        // A refused post would never arrive, so this fails first and gives the reason, instead of
        // leaving the pump below to wait for a count it cannot reach.
        ASSERT_EQ (refused.load(), 0);

        ASSERT_TRUE (testing_support::pumpUntil ([] { return receivedSoFar().size() >= (size_t) count; }));

        const auto messages = receivedSoFar();
        ASSERT_EQ (messages.size(), (size_t) count);

        for (int i = 0; i < count; ++i)
        {
            SCOPED_TRACE ("message " + std::to_string (i));
            EXPECT_EQ (messages[(size_t) i].window, window);
            EXPECT_EQ (messages[(size_t) i].message, testMessage);
            // wParam carries the loop index: message 0 has to hold 0 and message 199 has to hold
            // 199, so a swap, a gap or a repeat shows at the first wrong place.
            EXPECT_EQ (messages[(size_t) i].wParam, (WPARAM) i);
            EXPECT_TRUE (messages[(size_t) i].onMessageThread);
        }
    }

    TEST_F (WindowTest, MessageForAWindowDestroyedBeforeDeliveryIsDropped)
    {
        auto doomed = createWindow();
        ASSERT_NE (doomed, nullptr);

        // The post must succeed while the window still exists. The message is then waiting in the
        // queue when its window goes, as nothing is pumped in between.
        ASSERT_NE (PostMessageA (doomed, testMessage, 1, 0), FALSE);
        destroyWindow (doomed);

        // A new window may well get the destroyed one's handle value; the old message is still
        // not for it.
        auto successor = createWindow();
        ASSERT_NE (successor, nullptr);
        ASSERT_NE (PostMessageA (successor, testMessage, 2, 0), FALSE);

        // Delivery keeps posting order: once the later message is in, the earlier one had its turn.
        ASSERT_TRUE (testing_support::pumpUntil ([] { return ! receivedSoFar().empty(); }));
        // Pumps on after the first arrival, so that a stray message coming later would still be
        // recorded and break the count of 1 below.
        testing_support::pumpMessages (50);

        const auto messages = receivedSoFar();
        ASSERT_EQ (messages.size(), (size_t) 1);
        EXPECT_EQ (messages[0].window, successor);
        // The handle alone proves little if the successor got the old value. The 2 shows that this
        // is its own message and not the 1 posted to the destroyed window.
        EXPECT_EQ (messages[0].wParam, (WPARAM) 2);
    }

    TEST_F (WindowTest, PostingToADestroyedWindowFails)
    {
        auto window = createWindow();
        ASSERT_NE (window, nullptr);
        destroyWindow (window);

        EXPECT_EQ (PostMessageA (window, testMessage, 0, 0), FALSE);
    }

    TEST_F (WindowTest, UnknownClassMakesNoWindow)
    {
        EXPECT_EQ (CreateWindowExA (0, "DEVICE_TESTS_NO_SUCH_CLASS", "", 0, 0, 0, 10, 10,
                                    nullptr, nullptr, instance, nullptr),
                   nullptr);
    }

    TEST_F (WindowTest, ClassNameCannotBeRegisteredTwice)
    {
        // Same name and same instance as in SetUp but another procedure: the name within the
        // instance decides, so the second registration returns 0.
        WNDCLASSA again {};
        again.lpfnWndProc = DefWindowProcA;
        again.hInstance = instance;
        again.lpszClassName = testClassName;

        EXPECT_EQ (RegisterClassA (&again), 0);
    }

    TEST (WindowResources, ProgramHandleCursorAndBrushExist)
    {
        EXPECT_NE (GetModuleHandleA (nullptr), nullptr);
        // A null instance asks for the system's own cursors. IDC_ARROW is a small number packed
        // into a pointer, and its type follows the UNICODE setting, hence the cast for the A
        // function.
        EXPECT_NE (LoadCursorA (nullptr, reinterpret_cast<LPCSTR> (IDC_ARROW)), nullptr);
        EXPECT_NE (GetStockObject (BLACK_BRUSH), nullptr);
    }

    //==============================================================================
    struct AttributeCase
    {
        const char* label;
        bool directory;
        bool readOnly;
        // Given as UTF-8 bytes; the test turns it into a juce::String and then into the wide
        // string that GetFileAttributesW takes, so the non-ASCII row checks both conversions.
        const char* name;
    };

    void PrintTo (const AttributeCase& c, std::ostream* os)     { *os << c.label; }

    const AttributeCase attributeCases[] =
    {
        { "writableFile",  false, false, "image.bin" },
        { "readOnlyFile",  false, true,  "image.bin" },
        { "directory",     true,  false, "folder" },
        { "nonAsciiName",  false, false, "\xc3\xbc\x62\x75\x6e\x67_\xe6\x97\xa5\xe6\x9c\xac.bin" },
    };

    class TemporaryFolder : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // createTempFile only picks an unused name in the temporary folder and creates
            // nothing, so the directory has to be made in a second step.
            folder = juce::File::createTempFile ("device_tests");
            ASSERT_TRUE (folder.createDirectory().wasOk());
        }

        void TearDown() override
        {
            // Write protection is cleared through the whole tree first, as Windows will not delete
            // a read-only file and the readOnlyFile case would leave its folder behind.
            folder.setReadOnly (false, true);
            folder.deleteRecursively();
        }

        juce::File folder;
    };

    // The fixture already derives from ::testing::Test, so the parameter comes in through
    // WithParamInterface. TestWithParam would bring in a second Test base.
    class FileAttributeTest : public TemporaryFolder,
                              public ::testing::WithParamInterface<AttributeCase> {};

    TEST_P (FileAttributeTest, ReportsWhatIsThere)
    {
        const auto& c = GetParam();
        const auto item = folder.getChildFile (juce::String::fromUTF8 (c.name));

        const auto made = c.directory ? item.createDirectory().wasOk() : item.replaceWithText ("x");
        ASSERT_TRUE (made);
        // Write protection is set only after the content is written, and only for rows that ask
        // for it; for the others the first half is true and setReadOnly is not called.
        ASSERT_TRUE (! c.readOnly || item.setReadOnly (true));

        const auto attributes = GetFileAttributesW (item.getFullPathName().toWideCharPointer());

        // INVALID_FILE_ATTRIBUTES has all bits set, so both flag checks below would read as true
        // if it got past this point.
        ASSERT_NE (attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
        EXPECT_EQ ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
    }

    TEST_F (TemporaryFolder, MissingItemIsInvalid)
    {
        const auto item = folder.getChildFile ("image.bin");
        EXPECT_EQ (GetFileAttributesW (item.getFullPathName().toWideCharPointer()), INVALID_FILE_ATTRIBUTES);
    }

    INSTANTIATE_TEST_SUITE_P (Files, FileAttributeTest, ::testing::ValuesIn (attributeCases),
                              [] (const auto& row) { return std::string (row.param.label); });

   #if ! defined (_WIN32)
    //==============================================================================
    // The stand-ins take the user's language from the locale environment; Windows has its own
    // settings, so these cases exist off Windows only.
    class LocaleEnvironment : public ::testing::Test
    {
    protected:
        // Clears the variables as well as saving them, so a case sees only what it puts there and
        // gives the same result whatever language the machine runs in.
        void SetUp() override
        {
            for (const auto* name : variableNames)
            {
                const auto* value = std::getenv (name);
                // wasSet is kept apart from the value because an empty variable and a missing one
                // differ. TearDown needs it to know whether to write "" back or to remove the
                // name.
                saved.push_back ({ name, value != nullptr, value != nullptr ? value : "" });
                unsetenv (name);
            }
        }

        void TearDown() override
        {
            for (const auto& s : saved)
            {
                if (s.wasSet)
                    setenv (s.name, s.value.c_str(), 1);
                else
                    unsetenv (s.name);
            }
        }

        static void put (const char* name, const char* value)
        {
            // Null leaves the variable unset, as SetUp made it, while "" really sets it to empty.
            // The tables use both, for example nothingSet against emptyLang.
            if (value != nullptr)
                setenv (name, value, 1);
        }

        struct Saved
        {
            const char* name;
            bool wasSet;
            std::string value;
        };

        static constexpr const char* variableNames[] = { "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE" };
        std::vector<Saved> saved;
    };

    //==============================================================================
    struct LanguageCase
    {
        const char* label;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        LANGID expected;
    };

    void PrintTo (const LanguageCase& c, std::ostream* os)     { *os << c.label; }

    // A LANGID holds the primary language in its low ten bits and the sublanguage above them:
    // 0x0C04 is language 0x04 with sublanguage 3, since 3 << 10 is 0x0C00. The rows also fix the
    // fallbacks: an unknown country gives the language's usual value (de_LI gives 0x0407), an
    // unknown language gives 0x0409. LC_ALL comes before LC_MESSAGES and that before LANG, and an
    // empty LC_ALL counts as not set.
    const LanguageCase languageCases[] =
    {
        { "englishUnitedStates",   nullptr, nullptr, "en_US.UTF-8",  0x0409 },
        { "englishBritain",        nullptr, nullptr, "en_GB.UTF-8",  0x0809 },
        { "japanese",              nullptr, nullptr, "ja_JP",        0x0411 },
        { "chinesePrc",            nullptr, nullptr, "zh_CN.UTF-8",  0x0804 },
        { "chineseTaiwan",         nullptr, nullptr, "zh_TW.UTF-8",  0x0404 },
        { "chineseHongKong",       nullptr, nullptr, "zh_HK.UTF-8",  0x0C04 },
        { "chineseSingapore",      nullptr, nullptr, "zh_SG",        0x1004 },
        { "chineseMacao",          nullptr, nullptr, "zh_MO",        0x1404 },
        { "german",                nullptr, nullptr, "de_DE.UTF-8",  0x0407 },
        { "germanWithModifier",    nullptr, nullptr, "de_DE@euro",   0x0407 },
        { "french",                nullptr, nullptr, "fr_FR",        0x040C },
        { "korean",                nullptr, nullptr, "ko_KR.eucKR",  0x0412 },
        { "languageAlone",         nullptr, nullptr, "ja",           0x0411 },
        { "unknownCountry",        nullptr, nullptr, "de_LI.UTF-8",  0x0407 },
        { "unknownLanguage",       nullptr, nullptr, "xx_YY.UTF-8",  0x0409 },
        { "cLocale",               nullptr, nullptr, "C",            0x0409 },
        { "cUtf8Locale",           nullptr, nullptr, "C.UTF-8",      0x0409 },
        { "posixLocale",           nullptr, nullptr, "POSIX",        0x0409 },
        { "nothingSet",            nullptr, nullptr, nullptr,        0x0409 },
        { "emptyLang",             nullptr, nullptr, "",             0x0409 },
        { "lcAllWins",             "ja_JP", "ko_KR", "de_DE",        0x0411 },
        { "lcMessagesBeforeLang",  nullptr, "ko_KR", "fr_FR",        0x0412 },
        { "emptyLcAllIsSkipped",   "",      nullptr, "zh_TW",        0x0404 },
    };

    class UserLanguageTest : public LocaleEnvironment,
                             public ::testing::WithParamInterface<LanguageCase> {};

    TEST_P (UserLanguageTest, ComesFromTheLocaleEnvironment)
    {
        const auto& c = GetParam();
        // LANGUAGE stays unset here, so the result depends on these three variables alone.
        put ("LC_ALL", c.lcAll);
        put ("LC_MESSAGES", c.lcMessages);
        put ("LANG", c.lang);

        EXPECT_EQ (GetUserDefaultLangID(), c.expected);
    }

    INSTANTIATE_TEST_SUITE_P (Locale, UserLanguageTest, ::testing::ValuesIn (languageCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    //==============================================================================
    std::vector<std::string> enumerated;
    size_t acceptLimit = 0;

    BOOL CALLBACK recordLocale (LPSTR locale)
    {
        enumerated.push_back (locale != nullptr ? locale : "(null)");
        // TRUE asks for the next locale, FALSE ends the enumeration. With a limit of 2 the first
        // call sees size 1 and goes on, the second sees size 2 and stops. The entry is stored
        // before the test, so even a limit of 0 records one.
        return enumerated.size() < acceptLimit ? TRUE : FALSE;
    }

    // Resets the shared list and limit before each run. The default limit of 1000 is far above the
    // longest expected list, so it does not cut one short.
    std::vector<std::string> enumerateLocales (size_t limit = 1000)
    {
        enumerated.clear();
        acceptLimit = limit;
        EXPECT_NE (EnumSystemLocalesA (recordLocale, LCID_INSTALLED), FALSE);
        return enumerated;
    }

    struct InstalledCase
    {
        const char* label;
        const char* lang;
        const char* languageList;
        std::vector<std::string> expected;
    };

    void PrintTo (const InstalledCase& c, std::ostream* os)     { *os << c.label; }

    // Identifiers come as eight hex digits, English first, then the user's language, then LANGUAGE
    // from left to right, each once. In noDuplicates ko_KR and en_US are already there and ko
    // gives 00000412 again, so only zh_TW adds an entry. In unknownAndEmptySkipped xx and the
    // empty entries add nothing, and just 00001004 follows.
    const InstalledCase installedCases[] =
    {
        { "englishUserOnly",        "en_US.UTF-8", nullptr,                 { "00000409" } },
        { "hongKongUser",           "zh_HK.UTF-8", nullptr,                 { "00000409", "00000C04" } },
        { "userThenListInOrder",    "ja_JP.UTF-8", "zh_HK:de_DE:fr",        { "00000409", "00000411", "00000C04", "00000407", "0000040C" } },
        { "noDuplicates",           "ko_KR",       "ko_KR:en_US:ko:zh_TW",  { "00000409", "00000412", "00000404" } },
        { "unknownAndEmptySkipped", "de_DE",       "xx::zh_SG:",            { "00000409", "00000407", "00001004" } },
        { "cLocaleWithList",        "C",           "zh_MO",                 { "00000409", "00001404" } },
    };

    class InstalledLocaleTest : public LocaleEnvironment,
                                public ::testing::WithParamInterface<InstalledCase> {};

    TEST_P (InstalledLocaleTest, EnglishThenUserThenLanguageList)
    {
        const auto& c = GetParam();
        put ("LANG", c.lang);
        put ("LANGUAGE", c.languageList);

        EXPECT_EQ (enumerateLocales(), c.expected);
    }

    INSTANTIATE_TEST_SUITE_P (Locale, InstalledLocaleTest, ::testing::ValuesIn (installedCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    TEST_F (LocaleEnvironment, EnumerationStopsWhenTheCallbackSaysSo)
    {
        put ("LANG", "ja_JP");
        put ("LANGUAGE", "zh_HK:de_DE");

        // This environment offers four locales: English, Japanese, Hong Kong Chinese and German.
        // Only the first two may be reported, so the enumeration has to heed the FALSE from the
        // callback.
        EXPECT_EQ (enumerateLocales (2), (std::vector<std::string> { "00000409", "00000411" }));
    }

    TEST (ForegroundWindow, AnyProcessMayComeToTheFront)
    {
        EXPECT_NE (AllowSetForegroundWindow (ASFW_ANY), FALSE);
    }
   #endif

   #if ! defined (_WIN32)
    //==============================================================================
    // The single-instance lock of the user's own, and the folder it lives in.
    constexpr const char* lockName = "UpdaterTestLock";

    mode_t modeOf (const std::string& path)
    {
        struct stat info {};
        // lstat looks at the entry itself and does not follow a link, so a planted link cannot
        // show the mode of its target. The mask drops the file type. A missing entry gives 0,
        // which matches none of the modes the tests expect.
        return ::lstat (path.c_str(), &info) == 0 ? (info.st_mode & 07777) : (mode_t) 0;
    }

    // Uses the temporary folder as the root under which locks and private folders are made, so the
    // tests never touch the places a real run would use.
    class LockFolder : public TemporaryFolder
    {
    protected:
        std::string path (const char* child = nullptr) const
        {
            const auto base = folder.getFullPathName().toStdString();
            return child == nullptr ? base : base + "/" + child;
        }

        // The name chooseFolder is expected to give its private folder: lock name, hyphen,
        // effective user id, so UpdaterTestLock-1000 for id 1000. The folder cases build the same
        // name by hand, because their functions only get the root; a change here has to be made
        // there too.
        std::string fallback() const
        {
            return path() + "/" + lockName + "-" + std::to_string (::geteuid());
        }
    };

    struct FolderCase
    {
        const char* label;
        std::function<void (const std::string& root)> prepare;   // makes what the program finds
        const char* runtimeChild;                                 // $XDG_RUNTIME_DIR below the root; none when null
        bool runtimeIsRelative;
        // runtime means that the given folder is taken, fallback that the private one below the
        // root is used, refused that there is no path at all, only a problem text.
        enum { runtime, fallback, refused } expected;
    };

    void PrintTo (const FolderCase& c, std::ostream* os)     { *os << c.label; }

    // An unusable runtime folder is passed over and the private one takes its place. An unusable
    // private folder has nothing behind it, so those cases end in refusal.
    const FolderCase folderCases[] =
    {
        { "runtimeFolderOfTheUsersOwn",
          [] (const std::string& root) { ::mkdir ((root + "/run").c_str(), 0700); },
          "run", false, FolderCase::runtime },

        { "noRuntimeFolderMakesAPrivateOne",
          [] (const std::string&) {},
          nullptr, false, FolderCase::fallback },

        { "relativeRuntimeFolderIsNotTaken",
          [] (const std::string& root) { ::mkdir ((root + "/run").c_str(), 0700); },
          "run", true, FolderCase::fallback },

        { "runtimeFolderOpenToOthersIsNotTaken",
          [] (const std::string& root) { ::mkdir ((root + "/run").c_str(), 0700); ::chmod ((root + "/run").c_str(), 0777); },
          "run", false, FolderCase::fallback },

        { "missingRuntimeFolderIsNotTaken",
          [] (const std::string&) {},
          "gone", false, FolderCase::fallback },

        { "privateFolderOpenToOthersIsRefused",
          [] (const std::string& root)
          {
              // The wide mode takes a separate chmod, because mkdir applies the umask: with 022,
              // asking for 0777 gives only 0755.
              const auto made = root + "/" + lockName + "-" + std::to_string (::geteuid());
              ::mkdir (made.c_str(), 0700);
              ::chmod (made.c_str(), 0777);
          },
          nullptr, false, FolderCase::refused },

        { "privateFolderPlantedAsALinkIsRefused",
          [] (const std::string& root)
          {
              ::mkdir ((root + "/elsewhere").c_str(), 0700);
              // The link leads to a folder of the user's own with mode 0700, so being a link is
              // the only thing wrong with it. If the link could not be made, the private folder
              // would simply be created and the case would fail for want of a refusal.
              [[maybe_unused]] const auto linked = ::symlink ((root + "/elsewhere").c_str(),
                                                              (root + "/" + lockName + "-" + std::to_string (::geteuid())).c_str());
          },
          nullptr, false, FolderCase::refused },

        { "privateFolderPlantedAsAFileIsRefused",
          [] (const std::string& root)
          {
              juce::File (root + "/" + lockName + "-" + std::to_string (::geteuid())).replaceWithText ("x");
          },
          nullptr, false, FolderCase::refused },
    };

    class LockFolderChoice : public LockFolder,
                             public ::testing::WithParamInterface<FolderCase> {};

    TEST_P (LockFolderChoice, IsTheUsersOwnOrNone)
    {
        const auto& c = GetParam();
        // Has to run before chooseFolder, which judges what it finds on disk at that moment.
        c.prepare (path());

        // In the relative case the bare name "run" is passed although a good folder of that name
        // exists below the root, so only the missing absolute path can rule it out.
        const auto runtime = c.runtimeChild == nullptr ? std::string()
                           : c.runtimeIsRelative ? std::string (c.runtimeChild)
                                                 : path (c.runtimeChild);
        // Null stands for a variable that is not set, which an empty string would not express; so
        // the pointer is chosen from runtimeChild and not from the string.
        const auto chosen = instance_lock::chooseFolder (c.runtimeChild == nullptr ? nullptr : runtime.c_str(),
                                                         ::geteuid(), path(), lockName);

        switch (c.expected)
        {
            case FolderCase::runtime:
                EXPECT_EQ (chosen.path, runtime);
                break;

            case FolderCase::fallback:
                EXPECT_EQ (chosen.path, fallback()) << chosen.problem;
                // Checks the folder on disk as well as the returned path: it must exist by now and
                // be open to its owner alone.
                EXPECT_EQ (modeOf (fallback()), (mode_t) 0700);
                break;

            case FolderCase::refused:
                EXPECT_EQ (chosen.path, std::string());
                // A refusal has to come with a reason, as an empty path alone would tell the user
                // nothing.
                EXPECT_NE (chosen.problem, std::string());
                break;
        }
    }

    INSTANTIATE_TEST_SUITE_P (InstanceLock, LockFolderChoice, ::testing::ValuesIn (folderCases),
                              [] (const auto& row) { return std::string (row.param.label); });

    TEST_F (LockFolder, PrivateFolderOfAnotherUserIsRefused)
    {
        // chown to another user needs root, so an ordinary run reports this test as skipped and
        // not as passed.
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give a folder to another user";

        ::mkdir (fallback().c_str(), 0700);
        // Mode 0700 would be acceptable, so the foreign owner is the only ground for refusal, and
        // the problem text must name it.
        ASSERT_EQ (::chown (fallback().c_str(), 54321, 54321), 0);

        const auto chosen = instance_lock::chooseFolder (nullptr, ::geteuid(), path(), lockName);
        EXPECT_EQ (chosen.path, std::string());
        EXPECT_NE (chosen.problem.find ("another user"), std::string::npos) << chosen.problem;
    }

    TEST_F (LockFolder, FileIsMadeWithMode0600WhateverTheUmask)
    {
        // With a umask of 0 nothing is taken off the mode the lock asks for, so a request wider
        // than 0600 would show. The mask belongs to the whole process and is put back as soon as
        // the constructor is done.
        const auto previousMask = ::umask (0);
        instance_lock::Lock lock (path(), lockName);
        ::umask (previousMask);

        ASSERT_EQ (lock.outcome(), instance_lock::Lock::Outcome::acquired) << lock.problem();
        EXPECT_EQ (lock.path(), path() + "/" + lockName + ".lock");
        EXPECT_EQ (modeOf (lock.path()), (mode_t) 0600);
    }

    TEST_F (LockFolder, FileLeftWithAWiderModeIsNarrowed)
    {
        const auto file = path() + "/" + lockName + ".lock";
        ASSERT_TRUE (juce::File (file).replaceWithText (""));
        // Set with chmod because the umask may have narrowed the new file. The mode given to
        // open() counts only when a file is created, so the lock has to narrow an existing one by
        // a step of its own.
        ASSERT_EQ (::chmod (file.c_str(), 0666), 0);

        instance_lock::Lock lock (path(), lockName);

        ASSERT_EQ (lock.outcome(), instance_lock::Lock::Outcome::acquired) << lock.problem();
        EXPECT_EQ (modeOf (file), (mode_t) 0600);
    }

    TEST_F (LockFolder, PlantedLinkIsRefusedAndNothingIsMadeWhereItPoints)
    {
        const auto target = path ("target-of-the-link");
        // The target does not exist on purpose: opening the lock file through the link with
        // creation allowed would make it, and the check on the target below would notice.
        ASSERT_EQ (::symlink (target.c_str(), (path() + "/" + lockName + ".lock").c_str()), 0);

        instance_lock::Lock lock (path(), lockName);

        EXPECT_EQ (lock.outcome(), instance_lock::Lock::Outcome::failed);
        EXPECT_NE (lock.problem().find ("symbolic link"), std::string::npos) << lock.problem();
        EXPECT_FALSE (juce::File (target).exists());

        const auto said = instance_lock::message ("Updater", lock);
        EXPECT_NE (said.find ("not started"), std::string::npos) << said;
    }

    TEST_F (LockFolder, HeldLockKeepsASecondCopyOutAndSaysSo)
    {
        // Held by pointer so that it can be released in the middle of the test, before the third
        // lock is tried.
        auto first = std::make_unique<instance_lock::Lock> (path(), lockName);
        ASSERT_EQ (first->outcome(), instance_lock::Lock::Outcome::acquired) << first->problem();

        {
            // Both locks live in one process, so the lock has to belong to the object that holds
            // it. Record locks made with fcntl belong to the process and would let the second one
            // through.
            instance_lock::Lock second (path(), lockName);
            EXPECT_EQ (second.outcome(), instance_lock::Lock::Outcome::heldElsewhere);

            const auto said = instance_lock::message ("Updater", second);
            EXPECT_NE (said.find ("already running"), std::string::npos) << said;
            // The message has to name the lock file, so that the user can tell which lock is in
            // the way.
            EXPECT_NE (said.find (second.path()), std::string::npos) << said;
        }

        // The lock goes with its holder.
        first.reset();
        instance_lock::Lock third (path(), lockName);
        EXPECT_EQ (third.outcome(), instance_lock::Lock::Outcome::acquired) << third.problem();
        // An acquired lock gives no message, so an empty string is the sign that there is nothing
        // to report.
        EXPECT_EQ (instance_lock::message ("Updater", third), std::string());
    }

    //==============================================================================
    // SIGINT and SIGTERM come in as events on the message thread; the handlers they had before
    // are back once the object has gone.
    class QuitSignalTest : public ::testing::TestWithParam<int> {};

    TEST_P (QuitSignalTest, ArrivesOnTheMessageThreadAndOldHandlingComesBack)
    {
        const auto signal = GetParam();

        struct sigaction before {};
        // A null new action makes sigaction only read the current handling, which is compared
        // again at the end.
        ASSERT_EQ (::sigaction (signal, nullptr, &before), 0);

        // Declared outside the inner block because the callback writes to both by reference: they
        // have to outlive the QuitSignals object and are read after it has gone.
        std::vector<int> receivedSignals;
        bool onMessageThread = true;

        {
            QuitSignals signals ([&] (int s)
            {
                receivedSignals.push_back (s);
                // Only ever goes from true to false, so one call on a wrong thread is not covered
                // up by a later one on the right thread. It also stays true when no call comes,
                // which is why the list is checked as well.
                onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            });

            ASSERT_TRUE (signals.isActive());

            // Without the handler the first of these would end the test program.
            ASSERT_EQ (::raise (signal), 0);
            // Raised twice before anything is pumped, so the two must arrive as two events and not
            // merge into one.
            ASSERT_EQ (::raise (signal), 0);
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return receivedSignals.size() == 2; }));
        }

        EXPECT_EQ (receivedSignals, (std::vector<int> { signal, signal }));
        EXPECT_TRUE (onMessageThread);

        struct sigaction after {};
        ASSERT_EQ (::sigaction (signal, nullptr, &after), 0);
        // Compared after the inner block has ended, since it is the destructor of QuitSignals that
        // has to put the old handler back.
        EXPECT_EQ (after.sa_handler, before.sa_handler);
    }

    INSTANTIATE_TEST_SUITE_P (Signals, QuitSignalTest, ::testing::Values (SIGINT, SIGTERM),
                              [] (const auto& row) { return std::string (row.param == SIGINT ? "SIGINT" : "SIGTERM"); });
   #endif
}
