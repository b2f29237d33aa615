# Reads the symbols of a test program of the engine (cmake -DNM=... -DPROGRAM=... -DSYMBOL=... -P):
# the engine's function SYMBOL must be there, so that the program is known to hold the engine's
# code, and nothing of JUCE's windows and painting or of the main component may be.
execute_process (COMMAND ${NM} -C ${PROGRAM}
                 RESULT_VARIABLE nm_result OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_error)

if (NOT nm_result EQUAL 0)
    message (FATAL_ERROR "${NM} could not read ${PROGRAM}: ${nm_error}")
endif()

string (FIND "${symbols}" "${SYMBOL}" found)

if (found EQUAL -1)
    message (FATAL_ERROR "${PROGRAM} holds no ${SYMBOL}: it is not the engine's test program it should be")
endif()

foreach (gui_symbol "juce::Component::" "juce::Graphics::" "juce::MessageManager::" "MainComponent::")
    string (FIND "${symbols}" "${gui_symbol}" found)

    if (NOT found EQUAL -1)
        message (FATAL_ERROR "${PROGRAM} holds ${gui_symbol}: the engine must not need JUCE's GUI or the main component")
    endif()
endforeach()

message (STATUS "${PROGRAM}: ${SYMBOL} present, no GUI class")
