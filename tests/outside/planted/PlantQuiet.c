/*  The planting test's measure of wine itself: a program that imports the same KnownDLLs as the
    updater and ends in its very first instruction. Whatever it is caught taking from its folder
    was taken by wine's own system libraries while the loader resolved their imports, before any
    code of the program ran (wine 8's user32 takes version.dll so, for one). On Windows those are
    KnownDLLs, whose imports always come from the system folder, so the test does not hold such
    names against the program; it does check that this program imports every KnownDLL the updater
    imports. */
#include <windows.h>
#include <commdlg.h>
#include <imm.h>
#include <ole2.h>
#include <rpc.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <string.h>

/* One function of each library, so that each is imported; none is called. */
typedef void (*AnyFunction) (void);

const AnyFunction importedFrom[] =
{
    (AnyFunction) ExitProcess,            /* kernel32 */
    (AnyFunction) GetDesktopWindow,       /* user32 */
    (AnyFunction) GetStockObject,         /* gdi32 */
    (AnyFunction) RegCloseKey,            /* advapi32 */
    (AnyFunction) DragFinish,             /* shell32 */
    (AnyFunction) CoUninitialize,         /* ole32 */
    (AnyFunction) SysFreeString,          /* oleaut32 */
    (AnyFunction) CommDlgExtendedError,   /* comdlg32 */
    (AnyFunction) ImmGetContext,          /* imm32 */
    (AnyFunction) PathIsRootW,            /* shlwapi */
    (AnyFunction) strlen,                 /* msvcrt */
    (AnyFunction) RpcStringFreeW          /* rpcrt4 */
};

void quietEntry (void)
{
    ExitProcess (importedFrom[0] != NULL ? 0 : 1);
}
