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

if (UPDATER_WARNINGS_AS_ERRORS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options (updater_warnings INTERFACE -Werror)
endif()

# Our own targets only; a static library's private flags reach none of its users.
function (updater_own_code)
    foreach (target IN LISTS ARGN)
        target_link_libraries (${target} PRIVATE updater_warnings)
    endforeach()
endfunction()
