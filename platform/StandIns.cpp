#include <juce_events/juce_events.h>

#include "platform/StandIns.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The opaque handle types of StandIns.h. Only their addresses matter for the instance, cursor and
// brush: the program hands them back to other stand-ins, which never look inside.
struct StandInInstance  { int unused = 0; };
struct StandInCursor    { int unused = 0; };
struct StandInGdiObject { int unused = 0; };

struct StandInWindow
{
    // Tells this window apart from a later one that the allocator places at the same address, so
    // that a message still queued for a destroyed window never reaches its successor.
    std::uint64_t serial = 0;
    WNDPROC procedure = nullptr;
};

namespace
{
    //==============================================================================
    struct StandInEvent
    {
        StandInEvent (bool manual, bool initiallySignalled)
            : manualReset (manual), signalled (initiallySignalled)
        {
        }

        std::mutex lock;
        std::condition_variable changed;
        const bool manualReset;
        bool signalled;
    };

    // A waiter keeps its event alive through the shared pointer, so closing the handle while
    // another thread waits on it does not pull the event away under that thread.
    struct EventTable
    {
        std::mutex lock;
        std::map<HANDLE, std::shared_ptr<StandInEvent>> events;
    };

    EventTable& getEventTable()
    {
        static EventTable table;
        return table;
    }

    std::shared_ptr<StandInEvent> findEvent (HANDLE handle)
    {
        auto& table = getEventTable();
        const std::lock_guard<std::mutex> guard (table.lock);
        const auto found = table.events.find (handle);
        return found != table.events.end() ? found->second : nullptr;
    }

    //==============================================================================
    // Guarded by one mutex because PostMessageA looks windows up on the device library's thread
    // while the message thread creates and destroys them.
    struct WindowTable
    {
        std::mutex lock;
        std::map<std::string, WNDPROC> classes;
        std::map<HWND, std::unique_ptr<StandInWindow>> windows;
        std::uint64_t nextSerial = 1;
        ATOM nextAtom = 0xC000;   // where Windows starts numbering registered classes
    };

    // Posted and not yet handled: a test's clock must not move while a reply is on its way.
    std::atomic<int> messagesInFlight { 0 };

    WindowTable& getWindowTable()
    {
        static WindowTable table;
        return table;
    }

    void deliver (HWND window, std::uint64_t serial, UINT message, WPARAM wParam, LPARAM lParam)
    {
        WNDPROC procedure = nullptr;

        {
            auto& table = getWindowTable();
            const std::lock_guard<std::mutex> guard (table.lock);
            const auto found = table.windows.find (window);

            if (found != table.windows.end() && found->second->serial == serial)
                procedure = found->second->procedure;
        }

        // Called unlocked: the procedure may destroy its own window or post further messages.
        if (procedure != nullptr)
            procedure (window, message, wParam, lParam);
    }

    //==============================================================================
    struct LanguageName
    {
        const char* name;
        LANGID id;
    };

    // Locale names as glibc spells them, with the identifiers Windows gives those languages.
    // A bare language name stands for its main country.
    constexpr LanguageName languageNames[] =
    {
        { "en_US", 0x0409 }, { "en_GB", 0x0809 }, { "en_AU", 0x0C09 }, { "en_CA", 0x1009 },
        { "en_NZ", 0x1409 }, { "en_IE", 0x1809 }, { "en", 0x0409 },
        { "ja_JP", 0x0411 }, { "ja", 0x0411 },
        { "zh_TW", 0x0404 }, { "zh_CN", 0x0804 }, { "zh_HK", 0x0C04 }, { "zh_SG", 0x1004 },
        { "zh_MO", 0x1404 }, { "zh", 0x0804 },
        { "ko_KR", 0x0412 }, { "ko", 0x0412 },
        { "de_DE", 0x0407 }, { "de_CH", 0x0807 }, { "de_AT", 0x0C07 }, { "de", 0x0407 },
        { "fr_FR", 0x040C }, { "fr_BE", 0x080C }, { "fr_CA", 0x0C0C }, { "fr_CH", 0x100C }, { "fr", 0x040C },
        { "es_ES", 0x0C0A }, { "es_MX", 0x080A }, { "es", 0x0C0A },
        { "it_IT", 0x0410 }, { "it_CH", 0x0810 }, { "it", 0x0410 },
        { "pt_BR", 0x0416 }, { "pt_PT", 0x0816 }, { "pt", 0x0816 },
        { "nl_NL", 0x0413 }, { "nl_BE", 0x0813 }, { "nl", 0x0413 },
        { "ru_RU", 0x0419 }, { "ru", 0x0419 },
        { "pl_PL", 0x0415 }, { "pl", 0x0415 },
        { "sv_SE", 0x041D }, { "sv", 0x041D },
        { "da_DK", 0x0406 }, { "da", 0x0406 },
        { "fi_FI", 0x040B }, { "fi", 0x040B },
        { "nb_NO", 0x0414 }, { "nb", 0x0414 },
        { "cs_CZ", 0x0405 }, { "cs", 0x0405 },
        { "hu_HU", 0x040E }, { "hu", 0x040E },
        { "el_GR", 0x0408 }, { "el", 0x0408 },
        { "tr_TR", 0x041F }, { "tr", 0x041F },
        { "th_TH", 0x041E }, { "th", 0x041E }
    };

    constexpr LANGID englishUnitedStates = 0x0409;

    LANGID findLanguageId (const std::string& name)
    {
        for (const auto& entry : languageNames)
            if (name == entry.name)
                return entry.id;

        return 0;
    }

    // "zh_HK.UTF-8@stroke" -> 0x0C04; "de" -> 0x0407; 0 for a name with no Windows language.
    LANGID languageIdForLocaleName (const std::string& localeName)
    {
        const auto end = localeName.find_first_of (".@");
        const auto name = localeName.substr (0, end);
        const auto separator = name.find_first_of ("_-");

        std::string language = name.substr (0, separator);
        std::transform (language.begin(), language.end(), language.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });

        if (language.empty())
            return 0;

        if (separator != std::string::npos)
        {
            std::string country = name.substr (separator + 1);
            std::transform (country.begin(), country.end(), country.begin(),
                            [] (unsigned char c) { return (char) std::toupper (c); });

            if (const auto id = findLanguageId (language + "_" + country))
                return id;
        }

        return findLanguageId (language);
    }

    // The locale that decides the language of messages, in glibc's order of precedence.
    std::string messagesLocaleName()
    {
        for (const auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
            if (const auto* value = std::getenv (variable))
                if (*value != 0)
                    return value;

        return {};
    }
}

//==============================================================================
extern "C"
{

HANDLE WINAPI CreateEventW (LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR)
{
    auto event = std::make_shared<StandInEvent> (manualReset != FALSE, initialState != FALSE);
    HANDLE handle = event.get();

    auto& table = getEventTable();
    const std::lock_guard<std::mutex> guard (table.lock);
    table.events.emplace (handle, std::move (event));
    return handle;
}

BOOL WINAPI SetEvent (HANDLE handle)
{
    const auto event = findEvent (handle);

    if (event == nullptr)
        return FALSE;

    {
        const std::lock_guard<std::mutex> guard (event->lock);
        event->signalled = true;
    }

    // An auto-reset event lets exactly one waiter through; the rest would only go back to sleep.
    if (event->manualReset)
        event->changed.notify_all();
    else
        event->changed.notify_one();

    return TRUE;
}

DWORD WINAPI WaitForSingleObject (HANDLE handle, DWORD milliseconds)
{
    const auto event = findEvent (handle);

    if (event == nullptr)
        return WAIT_FAILED;

    std::unique_lock<std::mutex> guard (event->lock);
    const auto isSignalled = [&event] { return event->signalled; };

    if (milliseconds == INFINITE)
        event->changed.wait (guard, isSignalled);
    else if (! event->changed.wait_for (guard, std::chrono::milliseconds (milliseconds), isSignalled))
        return WAIT_TIMEOUT;

    if (! event->manualReset)
        event->signalled = false;

    return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle (HANDLE handle)
{
    auto& table = getEventTable();
    const std::lock_guard<std::mutex> guard (table.lock);
    return table.events.erase (handle) > 0 ? TRUE : FALSE;
}

//==============================================================================
HMODULE WINAPI GetModuleHandleA (LPCSTR moduleName)
{
    static StandInInstance program;

    // Only the program's own module is ever asked for; other modules are not modelled.
    return moduleName == nullptr ? &program : nullptr;
}

ATOM WINAPI RegisterClassA (const WNDCLASSA* windowClass)
{
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr)
        return 0;

    auto& table = getWindowTable();
    const std::lock_guard<std::mutex> guard (table.lock);

    // As on Windows, registering a name twice fails and keeps the first registration.
    if (! table.classes.emplace (windowClass->lpszClassName, windowClass->lpfnWndProc).second)
        return 0;

    return table.nextAtom++;
}

BOOL WINAPI UnregisterClassA (LPCSTR className, HINSTANCE)
{
    if (className == nullptr)
        return FALSE;

    auto& table = getWindowTable();
    const std::lock_guard<std::mutex> guard (table.lock);
    return table.classes.erase (className) > 0 ? TRUE : FALSE;
}

HWND WINAPI CreateWindowExA (DWORD, LPCSTR className, LPCSTR, DWORD, int, int, int, int,
                             HWND, HMENU, HINSTANCE, LPVOID)
{
    if (className == nullptr)
        return nullptr;

    auto& table = getWindowTable();
    const std::lock_guard<std::mutex> guard (table.lock);
    const auto windowClass = table.classes.find (className);

    if (windowClass == table.classes.end())
        return nullptr;

    // The window keeps the procedure it was created with, whatever later happens to its class.
    auto window = std::make_unique<StandInWindow>();
    window->serial = table.nextSerial++;
    window->procedure = windowClass->second;

    HWND handle = window.get();
    table.windows.emplace (handle, std::move (window));
    return handle;
}

BOOL WINAPI ShowWindow (HWND, int)
{
    // Stand-in windows are never visible; Windows returns whether the window was visible before.
    return FALSE;
}

BOOL WINAPI DestroyWindow (HWND window)
{
    auto& table = getWindowTable();
    const std::lock_guard<std::mutex> guard (table.lock);
    return table.windows.erase (window) > 0 ? TRUE : FALSE;
}

LRESULT WINAPI DefWindowProcA (HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

BOOL WINAPI PostMessageA (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& table = getWindowTable();

    // Posting under the table lock orders the messages of all threads as their posts were made.
    const std::lock_guard<std::mutex> guard (table.lock);
    const auto found = table.windows.find (window);

    if (found == table.windows.end())
        return FALSE;

    const auto serial = found->second->serial;

    // The window is looked up again at delivery: it may be gone by the time the message thread
    // gets there, and then the message is dropped as Windows would.
    ++messagesInFlight;
    const auto posted = juce::MessageManager::callAsync ([window, serial, message, wParam, lParam]
    {
        deliver (window, serial, message, wParam, lParam);
        --messagesInFlight;
    });

    if (! posted)
        --messagesInFlight;

    return posted ? TRUE : FALSE;
}

HCURSOR WINAPI LoadCursorA (HINSTANCE, LPCSTR)
{
    static StandInCursor cursor;
    return &cursor;
}

HGDIOBJ WINAPI GetStockObject (int)
{
    static StandInGdiObject object;
    return &object;
}

//==============================================================================
LANGID WINAPI GetUserDefaultLangID()
{
    const auto id = languageIdForLocaleName (messagesLocaleName());
    return id != 0 ? id : englishUnitedStates;
}

BOOL WINAPI EnumSystemLocalesA (LOCALE_ENUMPROCA callback, DWORD)
{
    if (callback == nullptr)
        return FALSE;

    // English is there on every system; the user's own language and those the user lists in GNU
    // LANGUAGE as fallbacks stand for what a Windows installation would have added.
    std::vector<LANGID> installed { englishUnitedStates };

    const auto addLanguage = [&installed] (LANGID id)
    {
        if (id != 0 && std::find (installed.begin(), installed.end(), id) == installed.end())
            installed.push_back (id);
    };

    addLanguage (GetUserDefaultLangID());

    if (const auto* preferred = std::getenv ("LANGUAGE"))
    {
        std::string list (preferred);
        std::string::size_type start = 0;

        while (start <= list.size())
        {
            const auto end = std::min (list.find (':', start), list.size());
            addLanguage (languageIdForLocaleName (list.substr (start, end - start)));
            start = end + 1;
        }
    }

    for (const auto id : installed)
    {
        // Windows hands out each locale as eight upper-case hexadecimal digits, e.g. "00000C04".
        char text[16] = {};
        std::snprintf (text, sizeof (text), "%08X", (unsigned int) id);

        if (callback (text) == FALSE)
            break;
    }

    return TRUE;
}

//==============================================================================
BOOL WINAPI AllowSetForegroundWindow (DWORD)
{
    // No window stacking to unlock: any copy of the program may come to the front.
    return TRUE;
}

//==============================================================================
EXECUTION_STATE WINAPI SetThreadExecutionState (EXECUTION_STATE flags)
{
    // Nothing here goes to sleep; what is modelled is the state Windows keeps for each thread, so
    // that a request cleared on another thread than the one that made it answers as on Windows:
    // that thread's own state, without the request. A call without ES_CONTINUOUS only resets the
    // idle timers once and leaves the lasting state as it was.
    thread_local EXECUTION_STATE lasting = 0;
    const auto previous = lasting;

    if ((flags & ES_CONTINUOUS) != 0)
        lasting = flags;

    return previous;
}

} // extern "C"

int standInMessagesInFlight() noexcept
{
    return messagesInFlight.load();
}
