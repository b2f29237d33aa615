/*
 * Generates the program's entry point, which creates and runs one Application.
 */
#include "app/Application.h"

START_JUCE_APPLICATION (Application)
