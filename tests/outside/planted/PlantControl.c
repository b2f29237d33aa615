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
    const DWORD now = timeGetTime();
    const HMODULE automation = LoadLibraryW (L"UIAutomationCore.dll");
    printf ("timeGetTime %lu, UIAutomationCore.dll %s\n", (unsigned long) now, automation != NULL ? "loaded" : "not loaded");
    return 0;
}
