# Windows: which system libraries the programs import, and how.
#
# The program is started from wherever its zip was unpacked, usually a Downloads folder, where a
# web page can leave a file without asking. Windows looks in a program's own folder first for
# every library that is not one of its KnownDLLs, both for the imports the loader resolves before
# the program's first instruction and for every later load by bare name. So the programs import
# directly only KnownDLLs (and the device library, which belongs beside the program); every other
# system library is delay-loaded: it is loaded on its first call, by then only from the system
# folder (app/SystemFolderOnly.cpp). What the program never uses is not linked at all.

# KnownDLLs of every Windows from 7 to 11: the only system libraries imported directly.
file (STRINGS ${CMAKE_CURRENT_LIST_DIR}/known-dlls.txt UPDATER_KNOWN_DLLS REGEX "^[a-z0-9_]+$")
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/known-dlls.txt)

# System libraries the framework needs that are not KnownDLLs: delay-loaded.
set (UPDATER_DELAY_LOADED_DLLS winmm version dxgi)

# The framework's modules ask for these too; nothing the program runs calls into them: sockets
# and the web, which an updater that never touches the network has no use for. They are not
# linked: what the framework's objects take from them is stood in for (below).
set (UPDATER_UNLINKED_DLLS wsock32 wininet ws2_32)

# The framework's module targets name their system libraries; those not wanted as direct imports
# are taken off their lists here, so that no target links them by accident.
function (updater_take_system_libraries_from_framework)
    foreach (module IN ITEMS ${ARGN})
        get_target_property (libraries ${module} INTERFACE_LINK_LIBRARIES)
        if (libraries)
            list (REMOVE_ITEM libraries ${UPDATER_DELAY_LOADED_DLLS} ${UPDATER_UNLINKED_DLLS})
            set_property (TARGET ${module} PROPERTY INTERFACE_LINK_LIBRARIES "${libraries}")
        endif()
    endforeach()
endfunction()

# A delay-import library for each of UPDATER_DELAY_LOADED_DLLS, made from the export list of
# MinGW's own import library, and one interface target, updater_delay_loaded, that links them all
# (the delay-load helper itself is in the MinGW runtime, linked anyway). dlltool names the library's symbols after the output
# path as given: run in the folder, with bare names, it keeps the build folder out of them.
set (updater_system_lib_folder /usr/${MINGW_TRIPLET}/lib)
set (updater_delay_lib_folder ${CMAKE_BINARY_DIR}/lib/delay)
file (MAKE_DIRECTORY ${updater_delay_lib_folder})
if (CMAKE_SIZEOF_VOID_P EQUAL 4)
    # 32-bit: __imp__name@bytes, exported undecorated.
    set (updater_import_prefix "__imp__")
    set (updater_dlltool_kill_at --kill-at)
else()
    set (updater_import_prefix "__imp_")
    set (updater_dlltool_kill_at "")
endif()

add_library (updater_delay_loaded INTERFACE)
foreach (dll IN LISTS UPDATER_DELAY_LOADED_DLLS)
    execute_process (COMMAND ${CMAKE_NM} -g --defined-only ${updater_system_lib_folder}/lib${dll}.a
                     OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result ERROR_QUIET)
    if (NOT nm_result EQUAL 0)
        message (FATAL_ERROR "Cannot read the exports of ${updater_system_lib_folder}/lib${dll}.a")
    endif()
    string (REGEX MATCHALL " I ${updater_import_prefix}[^\n]+" imports "${symbols}")
    set (exports "")
    foreach (import IN LISTS imports)
        string (REPLACE " I ${updater_import_prefix}" "" name "${import}")
        list (APPEND exports "${name}")
    endforeach()
    list (REMOVE_DUPLICATES exports)
    list (SORT exports)
    list (JOIN exports "\n    " export_lines)
    set (def ${updater_delay_lib_folder}/${dll}.def)
    file (WRITE ${def}.new "LIBRARY ${dll}.dll\nEXPORTS\n    ${export_lines}\n")
    file (COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
    file (REMOVE ${def}.new)

    set (library ${updater_delay_lib_folder}/lib${dll}_delay.a)
    add_custom_command (OUTPUT ${library}
                        COMMAND ${CMAKE_COMMAND} -E chdir ${updater_delay_lib_folder}
                                ${CMAKE_DLLTOOL} ${updater_dlltool_kill_at} -d ${dll}.def -D ${dll}.dll
                                --output-delaylib lib${dll}_delay.a
                        DEPENDS ${def}
                        COMMENT "Delay-import library for ${dll}.dll")
    add_custom_target (updater_delay_${dll} DEPENDS ${library})
    add_dependencies (updater_delay_loaded updater_delay_${dll})
    target_link_libraries (updater_delay_loaded INTERFACE ${library})

    # Each function's import pointer starts out leading to the code that loads the library, in
    # the member's own text section; MinGW's linker drops that section from a member whose
    # function name nobody asks for (the framework's code calls through the import pointer), which
    # would leave the pointer leading nowhere. Asking for every name keeps them all: one `-u` a
    # name, in a file the linker reads (the names of all three would fill every link line).
    set (keep_lines "")
    foreach (name IN LISTS exports)
        if (CMAKE_SIZEOF_VOID_P EQUAL 4)
            string (APPEND keep_lines "-u _${name}\n")
        else()
            string (APPEND keep_lines "-u ${name}\n")
        endif()
    endforeach()
    set (keep ${updater_delay_lib_folder}/${dll}.keep)
    file (WRITE ${keep}.new "${keep_lines}")
    file (COPY_FILE ${keep}.new ${keep} ONLY_IF_DIFFERENT)
    file (REMOVE ${keep}.new)
    target_link_options (updater_delay_loaded INTERFACE "LINKER:@${keep}")
    set_property (TARGET updater_delay_loaded APPEND PROPERTY INTERFACE_LINK_DEPENDS ${keep})
endforeach()

# The stand-ins for the libraries the program never calls (cmake/UnlinkedCalls.cmake): an archive
# with one member for each function those libraries export, so that the linker takes only those
# that the framework's objects refer to. Linked with the framework's core.
function (updater_stand_in_for_unlinked_calls)
    set (folder ${CMAKE_BINARY_DIR}/lib/unlinked)
    set (libraries "")
    foreach (dll IN LISTS UPDATER_UNLINKED_DLLS)
        list (APPEND libraries ${updater_system_lib_folder}/lib${dll}.a)
    endforeach()
    list (JOIN libraries "|" libraries)
    set (archive ${folder}/libupdater_unlinked_calls.a)
    add_custom_command (OUTPUT ${archive}
                        COMMAND ${CMAKE_COMMAND} -E env ${UPDATER_BUILD_ENV}
                                ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DAS=${MINGW_TRIPLET}-as -DAR=${CMAKE_AR}
                                "-DSYSTEM_LIBRARIES=${libraries}" -DPREFIX=${updater_import_prefix}
                                -DFOLDER=${folder} -DARCHIVE=${archive} -P ${CMAKE_SOURCE_DIR}/cmake/UnlinkedCalls.cmake
                        DEPENDS ${CMAKE_SOURCE_DIR}/cmake/UnlinkedCalls.cmake
                        COMMENT "Stand-ins for the calls into ${UPDATER_UNLINKED_DLLS}, which the program never makes"
                        VERBATIM)
    add_custom_target (updater_unlinked_calls_archive DEPENDS ${archive})
    add_library (updater_unlinked_calls INTERFACE)
    add_dependencies (updater_unlinked_calls updater_unlinked_calls_archive)
    target_link_libraries (updater_unlinked_calls INTERFACE ${archive})
    target_link_libraries (updater_juce_core PUBLIC updater_unlinked_calls)
endfunction()
