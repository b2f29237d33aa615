# The small Windows programs and libraries the outside tests put beside the program or run next to
# it. Each lands in a folder of its own under bin/, so that nothing picks it up by accident.

# A library that stands in for a system one: updater_outside_library (TARGET NAME FOLDER source...).
# Its exports carry no decoration (32-bit stdcall), as the system's own library's do.
function (updater_outside_library target name folder)
    add_library (${target} SHARED ${ARGN})
    set_target_properties (${target} PROPERTIES
        OUTPUT_NAME ${name}
        PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${folder}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${folder})
    target_link_options (${target} PRIVATE -static-libgcc -Wl,--kill-at)
    updater_own_code (${target})
endfunction()

# A console program: updater_outside_program (TARGET NAME FOLDER source...).
function (updater_outside_program target name folder)
    add_executable (${target} ${ARGN})
    set_target_properties (${target} PROPERTIES
        OUTPUT_NAME ${name}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${folder})
    target_link_options (${target} PRIVATE -static-libgcc)
    updater_own_code (${target})
endfunction()
