#pragma once
// Read first by every JUCE source of the Windows builds, to let JUCE's own files compile
// unchanged with MinGW-w64 and Debian's external codecs.
#ifdef __cplusplus

// JUCE reads libjpeg inside its own namespace and names jpeglibNamespace::boolean, but
// libjpeg-turbo's Windows configuration skips declaring `boolean` once windows.h has been read.
// Declaring it there first, with the type libjpeg itself uses on Windows, fixes that.
namespace juce { namespace jpeglibNamespace { typedef unsigned char boolean; } }

// On 32-bit MinGW JUCE replaces __uuidof with a template that takes a type, while MinGW's
// IID_PPV_ARGS hands __uuidof an expression. Reading the Windows headers the way JUCE does and
// then making IID_PPV_ARGS pass the expression's type fixes that.
#if ! defined (_WIN64)
 #include <juce_core/system/juce_TargetPlatform.h>
 #include <juce_core/native/juce_BasicNativeHeaders.h>
 #undef IID_PPV_ARGS
 #define IID_PPV_ARGS(ppType) __uuidof (__typeof (**(ppType))), IID_PPV_ARGS_Helper (ppType)
#endif

#endif
