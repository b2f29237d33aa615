#pragma once

// The one place that brings in the Windows interfaces the program calls directly: the hidden
// callback window, events for the reply hand-over, file attributes, language information,
// AllowSetForegroundWindow and the thread's execution state. On Windows it is <windows.h>; elsewhere it is our own small stand-ins
// (StandIns.h), so the code that calls these functions reads the same on every build.

#if defined (_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>
#else
 #include "platform/StandIns.h"
#endif
