/*  A uiautomationcore.dll for the outside tests: what a screen reader would be given, written down.

    Wine's own library cannot hand the program's elements to a client, so this one takes its place
    in the wine prefix's system folder, where the program loads it from (with wine told to prefer
    it). It exports what JUCE loads from the system's library. Each time a client asks the window for its root element (WM_GETOBJECT, as uiaask.exe
    sends it), the root JUCE hands over is walked there and then, on the program's message thread
    where JUCE expects every call, and the elements are written to the file UPDATER_UIA_TREE names,
    one a line, indented by depth:

        <type> "<name>" [value="<text>"] [range=<value>/<minimum>-<maximum>] [invoke] [focus] [disabled] [offscreen]

    The root's line carries the window's caption too, and the last line names the element the root
    says has the focus. The events JUCE raises are added to the file UPDATER_UIA_EVENTS names.
    Texts are UTF-8, with newlines, quotes and backslashes escaped. */
#define COBJMACROS
#include <windows.h>
#include <ole2.h>
#include <initguid.h>
#include <uiautomationcore.h>
#include <uiautomationcoreapi.h>
#include <uiautomationclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The two pattern interfaces read here, which the MinGW headers do not declare: their methods
   in the order of their vtables, IUnknown's first. */
DEFINE_GUID (IID_ValuePattern, 0xc7935180, 0x6fb3, 0x4201, 0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a);
DEFINE_GUID (IID_RangeValuePattern, 0x36dc7aef, 0x33e6, 0x4691, 0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33);

typedef struct ValuePattern ValuePattern;

typedef struct
{
    HRESULT (STDMETHODCALLTYPE* QueryInterface) (ValuePattern*, REFIID, void**);
    ULONG (STDMETHODCALLTYPE* AddRef) (ValuePattern*);
    ULONG (STDMETHODCALLTYPE* Release) (ValuePattern*);
    HRESULT (STDMETHODCALLTYPE* SetValue) (ValuePattern*, LPCWSTR);
    HRESULT (STDMETHODCALLTYPE* get_Value) (ValuePattern*, BSTR*);
    HRESULT (STDMETHODCALLTYPE* get_IsReadOnly) (ValuePattern*, BOOL*);
} ValuePatternMethods;

struct ValuePattern
{
    const ValuePatternMethods* lpVtbl;
};

typedef struct RangeValuePattern RangeValuePattern;

typedef struct
{
    HRESULT (STDMETHODCALLTYPE* QueryInterface) (RangeValuePattern*, REFIID, void**);
    ULONG (STDMETHODCALLTYPE* AddRef) (RangeValuePattern*);
    ULONG (STDMETHODCALLTYPE* Release) (RangeValuePattern*);
    HRESULT (STDMETHODCALLTYPE* SetValue) (RangeValuePattern*, double);
    HRESULT (STDMETHODCALLTYPE* get_Value) (RangeValuePattern*, double*);
    HRESULT (STDMETHODCALLTYPE* get_IsReadOnly) (RangeValuePattern*, BOOL*);
    HRESULT (STDMETHODCALLTYPE* get_Maximum) (RangeValuePattern*, double*);
    HRESULT (STDMETHODCALLTYPE* get_Minimum) (RangeValuePattern*, double*);
    HRESULT (STDMETHODCALLTYPE* get_LargeChange) (RangeValuePattern*, double*);
    HRESULT (STDMETHODCALLTYPE* get_SmallChange) (RangeValuePattern*, double*);
} RangeValuePatternMethods;

struct RangeValuePattern
{
    const RangeValuePatternMethods* lpVtbl;
};

typedef struct
{
    char* text;
    size_t length;
    size_t capacity;
} Text;

static void append (Text* out, const char* more, size_t length)
{
    if (out->length + length + 1 > out->capacity)
    {
        size_t capacity = out->capacity == 0 ? 4096 : out->capacity;

        while (out->length + length + 1 > capacity)
            capacity *= 2;

        char* grown = (char*) realloc (out->text, capacity);

        if (grown == NULL)
            return;

        out->text = grown;
        out->capacity = capacity;
    }

    memcpy (out->text + out->length, more, length);
    out->length += length;
    out->text[out->length] = '\0';
}

static void appendText (Text* out, const char* more)
{
    append (out, more, strlen (more));
}

/* A wide string as UTF-8 in quotes, with what would break the one-line form escaped. */
static void appendQuoted (Text* out, const WCHAR* wide, int wideLength)
{
    appendText (out, "\"");

    if (wide != NULL && wideLength > 0)
    {
        const int size = WideCharToMultiByte (CP_UTF8, 0, wide, wideLength, NULL, 0, NULL, NULL);
        char* utf8 = (char*) malloc ((size_t) size + 1);

        if (utf8 != NULL)
        {
            WideCharToMultiByte (CP_UTF8, 0, wide, wideLength, utf8, size, NULL, NULL);

            for (int i = 0; i < size; ++i)
            {
                switch (utf8[i])
                {
                    case '\n': appendText (out, "\\n"); break;
                    case '\r': appendText (out, "\\r"); break;
                    case '\t': appendText (out, "\\t"); break;
                    case '"':  appendText (out, "\\\""); break;
                    case '\\': appendText (out, "\\\\"); break;
                    default:   append (out, utf8 + i, 1); break;
                }
            }

            free (utf8);
        }
    }

    appendText (out, "\"");
}

static void appendBstr (Text* out, BSTR text)
{
    appendQuoted (out, text, text != NULL ? (int) SysStringLen (text) : 0);
}

/* Appends the whole text to the file the variable names: created anew, or added to. */
static void writeToFileNamed (const char* variable, const Text* text, BOOL add)
{
    char path[MAX_PATH] = { 0 };

    if (text->length == 0 || GetEnvironmentVariableA (variable, path, (DWORD) sizeof (path)) == 0)
        return;

    HANDLE file = CreateFileA (path, add ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, add ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);

    if (file == INVALID_HANDLE_VALUE)
        return;

    DWORD written = 0;
    WriteFile (file, text->text, (DWORD) text->length, &written, NULL);
    CloseHandle (file);
}

/*==============================================================================================*/
/* The control types the program's elements can have, by the numbers UI Automation gives them
   (the MinGW headers name none of them). */
static const struct
{
    long id;
    const char* name;
} controlTypes[] =
{
    { 50000, "button" },
    { 50002, "checkbox" },
    { 50003, "combobox" },
    { 50004, "edit" },
    { 50006, "image" },
    { 50007, "listitem" },
    { 50008, "list" },
    { 50012, "progressbar" },
    { 50020, "text" },
    { 50025, "custom" },
    { 50026, "group" },
    { 50032, "window" }
};

static const char* controlTypeName (long type)
{
    for (size_t i = 0; i < sizeof (controlTypes) / sizeof (controlTypes[0]); ++i)
        if (controlTypes[i].id == type)
            return controlTypes[i].name;

    return NULL;
}

static VARIANT property (IRawElementProviderSimple* element, PROPERTYID id)
{
    VARIANT value;
    VariantInit (&value);

    if (FAILED (IRawElementProviderSimple_GetPropertyValue (element, id, &value)))
        VariantInit (&value);

    return value;
}

static BOOL flag (IRawElementProviderSimple* element, PROPERTYID id, BOOL otherwise)
{
    VARIANT value = property (element, id);
    const BOOL result = value.vt == VT_BOOL ? value.boolVal != VARIANT_FALSE : otherwise;
    VariantClear (&value);
    return result;
}

static IUnknown* pattern (IRawElementProviderSimple* element, PATTERNID id)
{
    IUnknown* provider = NULL;

    if (FAILED (IRawElementProviderSimple_GetPatternProvider (element, id, &provider)))
        return NULL;

    return provider;
}

static void appendElement (Text* out, IRawElementProviderSimple* element)
{
    VARIANT type = property (element, UIA_ControlTypePropertyId);
    const char* typeName = type.vt == VT_I4 ? controlTypeName ((long) type.lVal) : NULL;
    char number[64];

    if (typeName != NULL)
    {
        appendText (out, typeName);
    }
    else
    {
        snprintf (number, sizeof (number), "type-%ld", type.vt == VT_I4 ? (long) type.lVal : -1L);
        appendText (out, number);
    }

    VariantClear (&type);

    VARIANT name = property (element, UIA_NamePropertyId);
    appendText (out, " ");
    appendBstr (out, name.vt == VT_BSTR ? name.bstrVal : NULL);
    VariantClear (&name);

    IUnknown* valuePattern = pattern (element, UIA_ValuePatternId);

    if (valuePattern != NULL)
    {
        ValuePattern* value = NULL;

        if (SUCCEEDED (IUnknown_QueryInterface (valuePattern, &IID_ValuePattern, (void**) &value)))
        {
            BSTR text = NULL;

            if (SUCCEEDED (value->lpVtbl->get_Value (value, &text)))
            {
                appendText (out, " value=");
                appendBstr (out, text);
                SysFreeString (text);
            }

            value->lpVtbl->Release (value);
        }

        IUnknown_Release (valuePattern);
    }

    IUnknown* rangePattern = pattern (element, UIA_RangeValuePatternId);

    if (rangePattern != NULL)
    {
        RangeValuePattern* range = NULL;

        if (SUCCEEDED (IUnknown_QueryInterface (rangePattern, &IID_RangeValuePattern, (void**) &range)))
        {
            double current = 0.0, minimum = 0.0, maximum = 0.0;

            if (SUCCEEDED (range->lpVtbl->get_Value (range, &current))
                && SUCCEEDED (range->lpVtbl->get_Minimum (range, &minimum))
                && SUCCEEDED (range->lpVtbl->get_Maximum (range, &maximum)))
            {
                snprintf (number, sizeof (number), " range=%g/%g-%g", current, minimum, maximum);
                appendText (out, number);
            }

            range->lpVtbl->Release (range);
        }

        IUnknown_Release (rangePattern);
    }

    IUnknown* invokePattern = pattern (element, UIA_InvokePatternId);

    if (invokePattern != NULL)
    {
        appendText (out, " invoke");
        IUnknown_Release (invokePattern);
    }

    if (flag (element, UIA_HasKeyboardFocusPropertyId, FALSE))
        appendText (out, " focus");

    if (! flag (element, UIA_IsEnabledPropertyId, TRUE))
        appendText (out, " disabled");

    if (flag (element, UIA_IsOffscreenPropertyId, FALSE))
        appendText (out, " offscreen");
}

/* In place of an element that could not be read: what failed, so that the test says it. */
static void appendFailure (Text* out, const char* what, HRESULT result)
{
    char line[160];
    snprintf (line, sizeof (line), "failure \"%s: 0x%08lX\"", what, (unsigned long) result);
    appendText (out, line);
}

static int appendTree (Text* out, IRawElementProviderFragment* fragment, int depth)
{
    int count = 0;

    while (fragment != NULL)
    {
        IRawElementProviderSimple* element = NULL;
        const HRESULT asked = IRawElementProviderFragment_QueryInterface (fragment, &IID_IRawElementProviderSimple, (void**) &element);

        for (int i = 0; i < depth; ++i)
            appendText (out, "  ");

        if (SUCCEEDED (asked))
        {
            appendElement (out, element);
            IRawElementProviderSimple_Release (element);
            ++count;
        }
        else
        {
            appendFailure (out, "no element behind a fragment", asked);
        }

        appendText (out, "\n");

        IRawElementProviderFragment* child = NULL;

        if (SUCCEEDED (IRawElementProviderFragment_Navigate (fragment, NavigateDirection_FirstChild, &child)))
            count += appendTree (out, child, depth + 1);

        IRawElementProviderFragment* next = NULL;

        if (depth == 0 || FAILED (IRawElementProviderFragment_Navigate (fragment, NavigateDirection_NextSibling, &next)))
            next = NULL;

        IRawElementProviderFragment_Release (fragment);
        fragment = next;
    }

    return count;
}

/* The root's line, with the caption the window shows, then the tree below it and the focus. */
static int writeTree (HWND window, IRawElementProviderSimple* root)
{
    Text out = { NULL, 0, 0 };
    IRawElementProviderFragment* fragment = NULL;
    int count = 0;

    if (FAILED (IRawElementProviderSimple_QueryInterface (root, &IID_IRawElementProviderFragment, (void**) &fragment)))
        return 0;

    IRawElementProviderFragmentRoot* fragmentRoot = NULL;
    IRawElementProviderFragment* focused = NULL;

    if (SUCCEEDED (IRawElementProviderSimple_QueryInterface (root, &IID_IRawElementProviderFragmentRoot, (void**) &fragmentRoot)))
    {
        if (FAILED (IRawElementProviderFragmentRoot_GetFocus (fragmentRoot, &focused)))
            focused = NULL;

        IRawElementProviderFragmentRoot_Release (fragmentRoot);
    }

    WCHAR caption[512] = { 0 };
    const int captionLength = GetWindowTextW (window, caption, (int) (sizeof (caption) / sizeof (caption[0])));

    appendText (&out, "caption ");
    appendQuoted (&out, caption, captionLength);
    appendText (&out, "\n");

    count = appendTree (&out, fragment, 0);

    appendText (&out, "focused ");

    if (focused != NULL)
    {
        IRawElementProviderSimple* element = NULL;

        const HRESULT asked = IRawElementProviderFragment_QueryInterface (focused, &IID_IRawElementProviderSimple, (void**) &element);

        if (SUCCEEDED (asked))
        {
            appendElement (&out, element);
            IRawElementProviderSimple_Release (element);
        }
        else
        {
            appendFailure (&out, "no element behind the focused fragment", asked);
        }

        IRawElementProviderFragment_Release (focused);
    }
    else
    {
        appendText (&out, "none");
    }

    appendText (&out, "\n");
    writeToFileNamed ("UPDATER_UIA_TREE", &out, FALSE);
    free (out.text);
    return count;
}

/*==============================================================================================*/
/* Called by the window procedure for WM_GETOBJECT; with no element, JUCE lets go of the window.
   Answers with the number of elements written, which uiaask.exe prints. */
__declspec (dllexport) LRESULT WINAPI UiaReturnRawElementProvider (HWND hwnd, WPARAM wParam, LPARAM lParam,
                                                                  IRawElementProviderSimple* provider)
{
    (void) wParam;

    if (hwnd == NULL || provider == NULL || (LONG) lParam != UiaRootObjectId)
        return 0;

    return (LRESULT) writeTree (hwnd, provider);
}

__declspec (dllexport) HRESULT WINAPI UiaHostProviderFromHwnd (HWND hwnd, IRawElementProviderSimple** provider)
{
    (void) hwnd;

    if (provider != NULL)
        *provider = NULL;

    return E_NOTIMPL;
}

static void logEvent (IRawElementProviderSimple* provider, const char* what, int id)
{
    Text out = { NULL, 0, 0 };
    char number[64];

    snprintf (number, sizeof (number), " %d ", id);
    appendText (&out, what);
    appendText (&out, number);

    if (provider != NULL)
        appendElement (&out, provider);

    appendText (&out, "\n");
    writeToFileNamed ("UPDATER_UIA_EVENTS", &out, TRUE);
    free (out.text);
}

__declspec (dllexport) HRESULT WINAPI UiaRaiseAutomationEvent (IRawElementProviderSimple* provider, EVENTID id)
{
    logEvent (provider, "event", (int) id);
    return S_OK;
}

__declspec (dllexport) HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent (IRawElementProviderSimple* provider,
                                                                             PROPERTYID id, VARIANT oldValue, VARIANT newValue)
{
    (void) oldValue;
    (void) newValue;
    logEvent (provider, "property", (int) id);
    return S_OK;
}

/* A client is there: the one that asks for the tree. */
__declspec (dllexport) BOOL WINAPI UiaClientsAreListening (void)
{
    return TRUE;
}

__declspec (dllexport) HRESULT WINAPI UiaDisconnectProvider (IRawElementProviderSimple* provider)
{
    (void) provider;
    return S_OK;
}

__declspec (dllexport) HRESULT WINAPI UiaDisconnectAllProviders (void)
{
    return S_OK;
}
