# Writes the numbered migrations (SQL_DIR/NNN_name.sql) into OUTPUT as a C++ table, in order
# (cmake -P). The numbers must run 1, 2, 3 ... without gaps.
set(delimiter "corvina_sql")
file(GLOB MIGRATIONS ${SQL_DIR}/*.sql)
list(SORT MIGRATIONS)
set(body "")
set(expected 1)
foreach(file IN LISTS MIGRATIONS)
  get_filename_component(name ${file} NAME)
  if(NOT name MATCHES "^([0-9][0-9][0-9])_[a-z0-9_]+\\.sql$")
    message(FATAL_ERROR "${file}: a migration is named NNN_name.sql")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  if(NOT version EQUAL expected)
    message(FATAL_ERROR "${file}: migration ${expected} expected next")
  endif()
  math(EXPR expected "${expected} + 1")
  file(READ ${file} content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw-string delimiter")
  endif()
  string(APPEND body "    {${version}, \"${name}\", R\"${delimiter}(${content})${delimiter}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from service/sql/*.sql; edit those files instead.\n"
  "#pragma once\n#include <array>\n#include <string_view>\n\n"
  "#include \"storage/migrations.hpp\"\n\n"
  "namespace corvina {\n"
  "inline constexpr std::array<Migration, ${version}> kMigrations{{\n${body}}};\n"
  "}  // namespace corvina\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
