# The fuzz runs as ctest tests (label "fuzz"), each target in a process of its own beside the
# build's other tests, on seeds made first by this build's kldimage (scripts/fuzz.sh --seeds),
# with a fixed random seed, so that what a run finds can be repeated. A million executions of the
# update's rules and of the image checks; a hundred thousand of the image loader and of the reply
# handling, which do more for each input. scripts/fuzz.sh runs them in the native-fuzz build.
set (UPDATER_FUZZ_RUNS 1000000 CACHE STRING "Executions of the update_protocol and image_check fuzz runs")
set (UPDATER_FUZZ_SHORT_RUNS 100000 CACHE STRING "Executions of the image_loader and reply_handling fuzz runs")
set (UPDATER_FUZZ_SEED 1 CACHE STRING "libFuzzer's random seed for the fuzz runs (empty: a new one each run)")

set (fuzz_work ${CMAKE_BINARY_DIR}/fuzz)
file (MAKE_DIRECTORY ${fuzz_work})
add_test (NAME fuzz_seeds COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --seeds $<TARGET_FILE:kldimage> ${fuzz_work})
set_tests_properties (fuzz_seeds PROPERTIES TIMEOUT 120 LABELS fuzz FIXTURES_SETUP fuzz_seeds)

# updater_fuzz_run (NAME MAX_LEN EXECUTIONS): ctest fuzz_NAME_runs.
function (updater_fuzz_run name max_len runs)
    add_test (NAME fuzz_${name}_runs
              COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --run ${name} ${max_len} ${runs}
                      $<TARGET_FILE:fuzz_${name}> ${fuzz_work} "${UPDATER_FUZZ_SEED}")
    # The runs of a million start first: the build's other tests fill in beside them.
    math (EXPR cost "${runs} / 2000")
    set_tests_properties (fuzz_${name}_runs PROPERTIES TIMEOUT 1200 LABELS fuzz COST ${cost}
                          FIXTURES_REQUIRED fuzz_seeds)
endfunction()

# The update's rules: shapes and a reply action for each of a few hundred exchanges.
updater_fuzz_run (update_protocol 512 ${UPDATER_FUZZ_RUNS})
# A 512-byte image and its flags byte fit, and patches over it.
updater_fuzz_run (image_check 1024 ${UPDATER_FUZZ_RUNS})
# The same images for the loader; the reply scripts stay a few records long.
updater_fuzz_run (image_loader 1024 ${UPDATER_FUZZ_SHORT_RUNS})
updater_fuzz_run (reply_handling 4096 ${UPDATER_FUZZ_SHORT_RUNS})
