#pragma once
// JUCE reads libjpeg inside its own namespace and names jpeglibNamespace::boolean, but
// libjpeg-turbo's Windows configuration skips declaring `boolean` once windows.h has been read.
// Declaring it there first (with the type libjpeg itself uses on Windows) fixes that without
// touching either library.
#ifdef __cplusplus
namespace juce { namespace jpeglibNamespace { typedef unsigned char boolean; } }
#endif
