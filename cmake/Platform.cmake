# Per-target settings: how the programs are linked and how they reach dizezuverudodo.

if (WIN32)
    # Statically linked: the program runs with no MinGW runtime DLL beside it.
    add_link_options (-static -static-libgcc -static-libstdc++)
    add_compile_definitions (UNICODE _UNICODE)

    # The product imports dizezuverudodo.dll by name through an import library made from our own
    # list of its ten functions.
    set (UPDATER_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/libdizezuverudodo_import.a)
    add_custom_command (OUTPUT ${UPDATER_IMPORT_LIB}
                        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
                        COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/device/dizezuverudodo.def
                                -D dizezuverudodo.dll -l ${UPDATER_IMPORT_LIB}
                        DEPENDS ${CMAKE_SOURCE_DIR}/device/dizezuverudodo.def
                        COMMENT "Import library for dizezuverudodo.dll")
    add_custom_target (dizezuverudodo_import_lib DEPENDS ${UPDATER_IMPORT_LIB})
    add_library (dizezuverudodo_link INTERFACE)
    add_dependencies (dizezuverudodo_link dizezuverudodo_import_lib)
    target_link_libraries (dizezuverudodo_link INTERFACE ${UPDATER_IMPORT_LIB})
else()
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
