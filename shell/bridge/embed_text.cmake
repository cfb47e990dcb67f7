# Writes INPUT as a C++ string_view named SYMBOL into OUTPUT (cmake -P).
file(READ ${INPUT} content)
set(delimiter "corvina_embedded")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#pragma once\n#include <string_view>\n"
  "inline constexpr std::string_view ${SYMBOL} = R\"${delimiter}(${content})${delimiter}\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
