# JUCE from Debian, compiled once per build folder into two static libraries: updater_juce_core
# (juce_core alone, all that the update's engine needs) and updater_juce (the rest, up to
# juce_gui_basics), which links the first. The program links the second; the engine, its tests,
# the fuzzers and the console tools only the first.

# JUCE is used from a copy of the package, made at configure time, with the small fixes in
# cmake/patches applied (each in the form upstream takes); the installed package stays untouched.
set (updater_juce_package /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5)
set (updater_juce_copy ${CMAKE_BINARY_DIR}/juce)
file (GLOB updater_juce_patches ${CMAKE_SOURCE_DIR}/cmake/patches/*.patch)
set (updater_juce_stamp "")
foreach (patch_file IN LISTS updater_juce_patches)
    file (SHA256 ${patch_file} patch_hash)
    string (APPEND updater_juce_stamp "${patch_hash}\n")
endforeach()

set (updater_juce_stamp_file ${updater_juce_copy}/patches.stamp)
set (updater_juce_old_stamp "")
if (EXISTS ${updater_juce_stamp_file})
    file (READ ${updater_juce_stamp_file} updater_juce_old_stamp)
endif()

if (NOT updater_juce_old_stamp STREQUAL updater_juce_stamp)
    message (STATUS "Copying JUCE's modules and applying cmake/patches")
    file (REMOVE_RECURSE ${updater_juce_copy})
    file (COPY /usr/share/juce/modules DESTINATION ${updater_juce_copy})
    file (COPY ${updater_juce_package}/ DESTINATION ${updater_juce_copy}/cmake/JUCE-7.0.5)
    foreach (patch_file IN LISTS updater_juce_patches)
        execute_process (COMMAND patch -p1 --batch --forward --input ${patch_file}
                         WORKING_DIRECTORY ${updater_juce_copy}
                         RESULT_VARIABLE patch_result OUTPUT_VARIABLE patch_output ERROR_VARIABLE patch_output)
        if (NOT patch_result EQUAL 0)
            message (FATAL_ERROR "Applying ${patch_file} to JUCE failed:\n${patch_output}")
        endif()
    endforeach()
    # The package's config names its own module folder; the copy's names the patched one.
    file (READ ${updater_juce_copy}/cmake/JUCE-7.0.5/JUCEConfig.cmake juce_config)
    string (REPLACE "/usr/share/juce/modules" "${updater_juce_copy}/modules" juce_config "${juce_config}")
    file (WRITE ${updater_juce_copy}/cmake/JUCE-7.0.5/JUCEConfig.cmake "${juce_config}")
    file (WRITE ${updater_juce_stamp_file} "${updater_juce_stamp}")
endif()

# The package's version file refuses a build whose pointers differ from the machine it was
# packaged on; the 32-bit product is such a build.
set (updater_pointer_size ${CMAKE_SIZEOF_VOID_P})
set (CMAKE_SIZEOF_VOID_P 8)
find_package (JUCE 7.0.5 CONFIG REQUIRED
              PATHS ${updater_juce_copy}/cmake/JUCE-7.0.5
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
set (CMAKE_SIZEOF_VOID_P ${updater_pointer_size})

# Each JUCE module is an interface library that hands its sources to every target linking it, and
# each module names those it builds on. So that juce_core is compiled once, into the core library,
# its sources are taken from it here; linking it later brings only its definitions, include paths
# and system libraries.
get_target_property (updater_juce_core_sources juce_core INTERFACE_SOURCES)
set_property (TARGET juce_core PROPERTY INTERFACE_SOURCES "")

# JUCE's recommended flags end a Debug build's commands with -g -O0, after every option of a
# target's own. A target whose UPDATER_OPTIMISE property names a level is compiled at that level
# instead, and UPDATER_DEBUG_INFO (top-level CMakeLists.txt) can take a Debug build's debug
# information down to line tables: both come after JUCE's flags. (Other build types carry no -g of
# JUCE's: the flag given before it is the last.)
add_library (updater_optimisation INTERFACE)
target_compile_options (updater_optimisation INTERFACE
    $<$<BOOL:$<TARGET_PROPERTY:UPDATER_OPTIMISE>>:-O$<TARGET_PROPERTY:UPDATER_OPTIMISE>>)
if (updater_debug_info_flag AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    # As a group of its own, so that CMake does not fold it into the same flag given earlier,
    # before JUCE's -g.
    target_compile_options (updater_optimisation INTERFACE "SHELL:${updater_debug_info_flag}")
endif()

add_library (updater_juce_core STATIC ${updater_juce_core_sources})
target_link_libraries (updater_juce_core
    PRIVATE
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags
        updater_optimisation)

target_compile_definitions (updater_juce_core
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_XSHM=1
        JUCE_APPLICATION_NAME_STRING="${UPDATER_PRODUCT_NAME}"
        JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}"
        $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
        $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

# A command-line tool prints what it is asked and nothing else: no library banner in debug builds.
# (It only concerns this one file of JUCE's, so no other file needs to see the definition.)
set_source_files_properties (${updater_juce_copy}/modules/juce_core/juce_core.cpp
                             TARGET_DIRECTORY updater_juce_core
                             PROPERTIES COMPILE_DEFINITIONS JUCE_DISABLE_JUCE_VERSION_PRINTING=1)

add_library (updater_juce STATIC)
target_link_libraries (updater_juce
    PRIVATE
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        updater_juce_core)

# Every file that includes JUCE must see the same definitions and include paths. To our own code
# JUCE's headers are system headers: what our warning flags find in them is not ours to fix.
foreach (juce_library updater_juce_core updater_juce)
    target_compile_definitions (${juce_library} INTERFACE $<TARGET_PROPERTY:${juce_library},COMPILE_DEFINITIONS>)
    target_include_directories (${juce_library} SYSTEM INTERFACE $<TARGET_PROPERTY:${juce_library},INCLUDE_DIRECTORIES>)
endforeach()

if (WIN32)
    # The codecs are built once per build folder, and again whenever their recipe (the script and
    # the build's environment) changes, so that no folder keeps what an older recipe made.
    set (UPDATER_CODECS ${CMAKE_BINARY_DIR}/codecs)
    file (SHA256 ${CMAKE_SOURCE_DIR}/scripts/mingw-codecs.sh codecs_recipe)
    string (APPEND codecs_recipe " ${UPDATER_BUILD_ENV}\n")
    set (codecs_old_recipe "")
    if (EXISTS ${UPDATER_CODECS}/recipe.stamp)
        file (READ ${UPDATER_CODECS}/recipe.stamp codecs_old_recipe)
    endif()
    if (NOT codecs_old_recipe STREQUAL codecs_recipe)
        file (REMOVE_RECURSE ${UPDATER_CODECS})
    endif()
    if (NOT EXISTS ${UPDATER_CODECS}/lib/libjpeg.a OR NOT EXISTS ${UPDATER_CODECS}/lib/libpng16.a)
        message (STATUS "Building libpng and libjpeg-turbo for ${MINGW_TRIPLET} from Debian's sources")
        execute_process (COMMAND ${CMAKE_COMMAND} -E env ${UPDATER_BUILD_ENV}
                                 bash ${CMAKE_SOURCE_DIR}/scripts/mingw-codecs.sh ${MINGW_TRIPLET} ${UPDATER_CODECS}
                         RESULT_VARIABLE codecs_result)
        if (NOT codecs_result EQUAL 0)
            message (FATAL_ERROR "Building the MinGW codecs failed")
        endif()
        file (WRITE ${UPDATER_CODECS}/recipe.stamp "${codecs_recipe}")
    endif()
    target_include_directories (updater_juce PRIVATE ${UPDATER_CODECS}/include)
    foreach (juce_library updater_juce_core updater_juce)
        if (CMAKE_SIZEOF_VOID_P EQUAL 4)
            # 32-bit MinGW lacks __uuidof, and JUCE's stand-in then specializes a template from
            # inside a nested namespace, which GCC accepts only as permissive code. JUCE's own
            # files only.
            target_compile_options (${juce_library} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpermissive>)
        endif()
        target_compile_options (${juce_library} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-include ${CMAKE_SOURCE_DIR}/cmake/mingw/JuceMinGWFixes.h>)
    endforeach()
    # Only KnownDLLs are imported directly; the rest is delay-loaded (cmake/SystemLibraries.cmake).
    updater_take_system_libraries_from_framework (juce_core juce_events juce_graphics juce_gui_basics juce_data_structures)
    target_link_libraries (updater_juce PUBLIC
        ${UPDATER_CODECS}/lib/libpng16.a ${UPDATER_CODECS}/lib/libjpeg.a /usr/${MINGW_TRIPLET}/lib/libz.a
        uuid ${UPDATER_KNOWN_DLLS})
    target_link_libraries (updater_juce_core PUBLIC ${UPDATER_KNOWN_DLLS} updater_delay_loaded)
    updater_stand_in_for_unlinked_calls()
else()
    find_package (ZLIB REQUIRED)
    # Without a window manager X answers some of JUCE's property queries with errors that change
    # nothing; debug builds would print each one on the user's console.
    target_compile_definitions (updater_juce PUBLIC JUCE_DEBUG_XERRORS=0)
    target_link_libraries (updater_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries (updater_juce_core PUBLIC ZLIB::ZLIB)
endif()
