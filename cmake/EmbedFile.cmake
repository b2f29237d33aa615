# Writes a C++ source that holds a file's bytes: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedFile.cmake
file (READ ${INPUT} hex HEX)
string (LENGTH "${hex}" hexLength)
math (EXPR size "${hexLength} / 2")
string (REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string (REGEX REPLACE "(0x[0-9a-f][0-9a-f],){16}" "\\0\n    " bytes "${bytes}")
file (WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include \"resources/BinaryData.h\"\n\nnamespace BinaryData\n{\n    const unsigned char ${NAME}[] =\n    {\n    ${bytes}\n    };\n\n    const int ${NAME}Size = ${size};\n}\n")
