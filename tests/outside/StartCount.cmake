# The start count of this build's program (tests/outside/start_count.py): 20 starts, each given a
# minute for its window, on a display of its own. Labelled "starts"; the test command counts the
# native build's, and the Windows builds' presets leave theirs out (`ctest --test-dir build/win64
# -L starts` runs it). scripts/start-count.sh counts 200 starts a build.
function (updater_start_count)
    if (NOT WIN32)
        set (target native)
        set (turns "")
    else()
        if (CMAKE_SIZEOF_VOID_P EQUAL 4)
            set (target win32)
        else()
            set (target win64)
        endif()
        set (turns RESOURCE_LOCK outside_under_wine)
    endif()
    add_test (NAME start_count
              COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-display.sh
                      python3 ${CMAKE_SOURCE_DIR}/tests/outside/start_count.py --limit 60
                      --bin ${CMAKE_BINARY_DIR}/bin --work ${CMAKE_CURRENT_BINARY_DIR}/start_count 20 ${target})
    set_tests_properties (start_count PROPERTIES TIMEOUT 1800 PASS_REGULAR_EXPRESSION "\nPASS\n"
                          LABELS "outside;starts" ${turns})
endfunction()
