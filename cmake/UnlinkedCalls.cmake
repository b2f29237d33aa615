# Run as a script (cmake -P) at build time: an archive that stands in for the system libraries
# the program never calls (UPDATER_UNLINKED_DLLS, cmake/SystemLibraries.cmake).
#
# The framework's networking code is compiled into the same objects as the code the program does
# use, and MinGW's linker keeps every function of an object it links (the exception tables name
# them all), so calls into the network libraries stay in the program although nothing ever reaches
# them. Each function those libraries export gets a member here instead: its import pointer leads
# to a trap, and so does its own name. The program then imports nothing from those libraries and
# cannot load them; a call into one, were one ever made, would end the program at once instead of
# reaching the network.
#
#   -DNM=... -DAS=... -DAR=... -DSYSTEM_LIBRARIES="libwsock32.a|..." -DPREFIX=__imp__
#   -DFOLDER=... -DARCHIVE=.../libupdater_unlinked_calls.a

string (REPLACE "|" ";" SYSTEM_LIBRARIES "${SYSTEM_LIBRARIES}")

# The import pointers the libraries offer, each once (a name exported by two of them is one name).
set (imports "")
foreach (library IN LISTS SYSTEM_LIBRARIES)
    execute_process (COMMAND ${NM} -g --defined-only ${library} OUTPUT_VARIABLE defined_text RESULT_VARIABLE result ERROR_QUIET)
    if (NOT result EQUAL 0)
        message (FATAL_ERROR "${NM} could not read ${library}")
    endif()
    string (REGEX MATCHALL " I ${PREFIX}[^\n]+" defined "${defined_text}")
    list (TRANSFORM defined REPLACE "^ I " "")
    list (APPEND imports ${defined})
endforeach()
list (REMOVE_DUPLICATES imports)
list (SORT imports)

if (PREFIX STREQUAL "__imp__")
    set (pointer .long)
else()
    set (pointer .quad)
endif()

file (REMOVE_RECURSE ${FOLDER})
file (MAKE_DIRECTORY ${FOLDER}/members)
set (members "")
set (index 0)
foreach (import IN LISTS imports)
    # __imp_ less: the function's own name (__imp__send@16: _send@16).
    string (LENGTH "__imp_" cut)
    string (SUBSTRING "${import}" ${cut} -1 function)
    math (EXPR index "${index} + 1")
    set (member ${FOLDER}/members/u${index})
    file (WRITE ${member}.s
          "    .text\n    .globl ${function}\n${function}:\n    ud2\n"
          "    .section .rdata,\"dr\"\n    .globl ${import}\n${import}:\n    ${pointer} ${function}\n")
    execute_process (COMMAND ${AS} ${member}.s -o ${member}.o RESULT_VARIABLE result)
    if (NOT result EQUAL 0)
        message (FATAL_ERROR "${AS} could not assemble ${member}.s")
    endif()
    list (APPEND members members/u${index}.o)
endforeach()

execute_process (COMMAND ${AR} rcsD libupdater_unlinked_calls.a ${members} WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE result)
if (NOT result EQUAL 0)
    message (FATAL_ERROR "${AR} could not make ${ARCHIVE}")
endif()
