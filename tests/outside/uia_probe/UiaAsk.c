/*  The question a screen reader asks first: the window titled TITLE is sent WM_GETOBJECT for its
    root element, as a client of UI Automation sends it. Beside the program, the test's
    uiautomationcore.dll answers by writing the program's elements down (see UiaProbe.c); this
    prints how many it wrote and exits 1 when there was no such window or no element.

        uiaask.exe TITLE
*/
#include <windows.h>
#include <stdio.h>

/* The object id UI Automation asks for (UiaRootObjectId). */
#define ROOT_OBJECT_ID (-25)

/* Long enough for the 32-bit program, which runs emulated here and slowly. */
#define ANSWER_LIMIT_MS 60000

int main (int argc, char** argv)
{
    HWND window;
    DWORD_PTR answer = 0;

    if (argc != 2)
    {
        fprintf (stderr, "usage: uiaask TITLE\n");
        return 2;
    }

    window = FindWindowA (NULL, argv[1]);

    if (window == NULL)
    {
        fprintf (stderr, "uiaask: no window titled \"%s\"\n", argv[1]);
        return 1;
    }

    if (SendMessageTimeoutA (window, WM_GETOBJECT, 0, (LPARAM) (LONG) ROOT_OBJECT_ID,
                             SMTO_BLOCK, ANSWER_LIMIT_MS, &answer) == 0)
    {
        fprintf (stderr, "uiaask: the window did not answer (error %lu)\n", GetLastError());
        return 1;
    }

    printf ("%lu\n", (unsigned long) answer);
    fflush (stdout);
    return answer > 0 ? 0 : 1;
}
