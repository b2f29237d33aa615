/*  The planting test's control: a program that falls for a planted library both ways, by
    importing one that is not a KnownDLL (winmm) and by loading one by bare name at run time
    (UIAutomationCore.dll, as a framework does on a screen reader's first request). Run among the
    planted libraries, it must leave both markers behind, or the test could not see a program
    taking them. It prints what it got. */
#include <windows.h>
#include <mmsystem.h>
#include <stdio.h>

int main (void)
{
    /* Only the import is wanted: a planted library that stands in for winmm need not work. */
    DWORD (WINAPI* volatile imported) (void) = timeGetTime;
    const HMODULE automation = LoadLibraryW (L"UIAutomationCore.dll");
    printf ("timeGetTime imported %s, UIAutomationCore.dll %s\n", imported != NULL ? "yes" : "no",
            automation != NULL ? "loaded" : "not loaded");
    return 0;
}
