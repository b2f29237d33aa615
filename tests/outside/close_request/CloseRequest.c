/*  A close request from outside, as taskkill without /F and an installer's restart manager send
    it: WM_CLOSE posted to the top-level windows of the process that owns the window titled TITLE,
    hidden ones included; to every one, or only to those whose class begins with CLASS-PREFIX.
    Prints the class of each window it posted to, and exits 1 when there was none.

        closerequest.exe TITLE [CLASS-PREFIX]
*/
#include <windows.h>
#include <stdio.h>
#include <string.h>

typedef struct
{
    DWORD process;
    const char* classPrefix;
    int sent;
} Search;

static BOOL CALLBACK postToWindowOfProcess (HWND window, LPARAM parameter)
{
    Search* search = (Search*) parameter;
    DWORD process = 0;
    char className[256] = { 0 };

    GetWindowThreadProcessId (window, &process);

    if (process != search->process)
        return TRUE;

    GetClassNameA (window, className, (int) sizeof (className) - 1);

    if (search->classPrefix != NULL && strncmp (className, search->classPrefix, strlen (search->classPrefix)) != 0)
        return TRUE;

    if (PostMessageA (window, WM_CLOSE, 0, 0))
    {
        printf ("%s\n", className);
        ++search->sent;
    }

    return TRUE;
}

int main (int argc, char** argv)
{
    HWND owner;
    Search search = { 0, NULL, 0 };

    if (argc < 2 || argc > 3)
    {
        fprintf (stderr, "usage: closerequest TITLE [CLASS-PREFIX]\n");
        return 2;
    }

    owner = FindWindowA (NULL, argv[1]);

    if (owner == NULL)
    {
        fprintf (stderr, "closerequest: no window titled \"%s\"\n", argv[1]);
        return 1;
    }

    GetWindowThreadProcessId (owner, &search.process);
    search.classPrefix = argc == 3 ? argv[2] : NULL;
    EnumWindows (postToWindowOfProcess, (LPARAM) &search);
    fflush (stdout);
    return search.sent > 0 ? 0 : 1;
}
