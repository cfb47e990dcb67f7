# Writes the numbered migrations (SQL_DIR/NNN_name.sql) into OUTPUT as a C++ table, in order
# (cmake -P). The numbers must run 1, 2, 3 ... without gaps. A file whose engines differ holds a
# part after `-- dialect: sqlite` and one after `-- dialect: postgresql` (in that order); the text
# above the first goes to both.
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
  set(sqlite_marker "-- dialect: sqlite\n")
  set(pg_marker "-- dialect: postgresql\n")
  string(FIND "${content}" "${sqlite_marker}" sqlite_at)
  string(FIND "${content}" "${pg_marker}" pg_at)
  if(sqlite_at EQUAL -1 AND pg_at EQUAL -1)
    set(sqlite_sql "${content}")
    set(pg_sql "")
  elseif(sqlite_at EQUAL -1 OR pg_at EQUAL -1 OR pg_at LESS sqlite_at)
    message(FATAL_ERROR "${file}: a `-- dialect: sqlite` part, then a `-- dialect: postgresql` part")
  else()
    string(SUBSTRING "${content}" 0 ${sqlite_at} common)
    string(LENGTH "${sqlite_marker}" sqlite_marker_length)
    string(LENGTH "${pg_marker}" pg_marker_length)
    math(EXPR sqlite_start "${sqlite_at} + ${sqlite_marker_length}")
    math(EXPR sqlite_length "${pg_at} - ${sqlite_start}")
    math(EXPR pg_start "${pg_at} + ${pg_marker_length}")
    string(SUBSTRING "${content}" ${sqlite_start} ${sqlite_length} sqlite_part)
    string(SUBSTRING "${content}" ${pg_start} -1 pg_part)
    set(sqlite_sql "${common}${sqlite_part}")
    set(pg_sql "${common}${pg_part}")
  endif()
  string(APPEND body "    {${version}, \"${name}\", R\"${delimiter}(${sqlite_sql})${delimiter}\",\n"
                     "     R\"${delimiter}(${pg_sql})${delimiter}\"},\n")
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
