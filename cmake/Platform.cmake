# Per-target settings: how the programs are linked and how they reach dizezuverudodo.

if (WIN32)
    # Statically linked: the program runs with no MinGW runtime DLL beside it.
    add_link_options (-static -static-libgcc -static-libstdc++)
    add_compile_definitions (UNICODE _UNICODE)
    include (${CMAKE_CURRENT_LIST_DIR}/SystemLibraries.cmake)

    # The debug information (UPDATER_DEBUG_INFO, top-level CMakeLists.txt) goes into a file of its
    # own beside each program (app/).
    # No folder names in what is made, wherever the checkout and the build folder lie: the
    # checkout's files are named from its top (engine/UpdateWorker.cpp), the files the build makes
    # from the build folder's (juce/modules/...), and both folders are ".". The compiler sees a
    # path either absolute or, through ccache (CCACHE_BASEDIR), relative to the build folder; both
    # spellings are mapped, or the debug file, whose checksum the program carries, would depend on
    # whether ccache was there. The last map that fits wins: the build folder's come last.
    file (RELATIVE_PATH updater_checkout_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    string (REGEX REPLACE "/$" "" updater_checkout_from_build "${updater_checkout_from_build}")
    foreach (folder IN ITEMS ${CMAKE_SOURCE_DIR} ${updater_checkout_from_build} ${CMAKE_BINARY_DIR})
        add_compile_options (-ffile-prefix-map=${folder}=. -ffile-prefix-map=${folder}/=)
    endforeach()

    # The product imports dizezuverudodo.dll by name through an import library made from our own
    # list of its ten functions. dlltool names the library's symbols after the output path as
    # given: a bare file name keeps the build folder out of the program's symbols.
    set (UPDATER_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/libdizezuverudodo_import.a)
    add_custom_command (OUTPUT ${UPDATER_IMPORT_LIB}
                        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
                        COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/lib
                                ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/device/dizezuverudodo.def
                                -D dizezuverudodo.dll -l libdizezuverudodo_import.a
                        DEPENDS ${CMAKE_SOURCE_DIR}/device/dizezuverudodo.def
                        COMMENT "Import library for dizezuverudodo.dll")
    add_custom_target (dizezuverudodo_import_lib DEPENDS ${UPDATER_IMPORT_LIB})
    add_library (dizezuverudodo_link INTERFACE)
    add_dependencies (dizezuverudodo_link dizezuverudodo_import_lib)
    target_link_libraries (dizezuverudodo_link INTERFACE ${UPDATER_IMPORT_LIB})
else()
    # LLVM's linker, where it is installed, links a test program in a fifth of the time GNU ld
    # takes over the debug information of a Debug or sanitizer build; what it makes runs the same.
    find_program (UPDATER_LLD ld.lld)
    if (UPDATER_LLD)
        add_link_options (-fuse-ld=lld)
    endif()
    # The device library is found beside the executable, wherever the folder is moved.
    set (CMAKE_BUILD_WITH_INSTALL_RPATH ON)
    set (CMAKE_INSTALL_RPATH "\$ORIGIN")
    # The simulated device, loaded beside a program, posts its window messages through the
    # program's own PostMessageA stand-in: programs export their symbols for that.
    set (CMAKE_ENABLE_EXPORTS ON)
    add_library (dizezuverudodo_link INTERFACE)
    # The simulator target is defined later; linking it by name resolves then.
    target_link_libraries (dizezuverudodo_link INTERFACE dizezuverudodo)
endif()
