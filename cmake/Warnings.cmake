# The warnings our own targets are built with: JUCE's recommended set for the compiler at hand
# (GCC for the native and MinGW builds, clang for the sanitizer and fuzzing builds), plus
# -Wconversion, which JUCE's GCC set leaves out and its clang set has. JUCE's own library and
# GoogleTest keep their own flags: their warnings are not ours, and their headers are seen as
# system headers.
option (UPDATER_WARNINGS_AS_ERRORS "A warning in our own code fails the build (JUCE and GoogleTest excepted)" OFF)

add_library (updater_warnings INTERFACE)
target_link_libraries (updater_warnings INTERFACE juce::juce_recommended_warning_flags)

if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options (updater_warnings INTERFACE -Wconversion)
endif()

# Our own programs and the simulated device's library are compiled a few files at a time, each
# batch as one translation unit: the JUCE and GoogleTest headers every file includes are then read
# once a batch instead of once a file. It also makes two files' private names meet; a name that
# clashes is either the same thing, defined once in a shared header, or two things, named apart.
option (UPDATER_UNITY_BUILD "Compile our own targets in batches of files (CMake's unity build)" ON)

# In a batch every file is an included one, and GCC takes a test fixture in a file's anonymous
# namespace for one declared in a header.
if (UPDATER_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options (updater_warnings INTERFACE -Wno-subobject-linkage)
endif()

if (UPDATER_WARNINGS_AS_ERRORS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options (updater_warnings INTERFACE -Werror)
endif()

# Our own targets only; a static library's private flags reach none of its users. A batch of a
# static library is one object, taken whole by a program that uses any of it: the libraries are
# cut so that none holds what its users do not want (the console tool and the engine's tests link
# the engine and the builders, none of them the window code).
function (updater_own_code)
    foreach (target IN LISTS ARGN)
        target_link_libraries (${target} PRIVATE updater_warnings)
        if (UPDATER_UNITY_BUILD)
            set_target_properties (${target} PROPERTIES UNITY_BUILD ON)
        endif()
    endforeach()
endfunction()
