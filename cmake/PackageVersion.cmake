# package.json and package-lock.json carry the program's version too (npm needs it there), but
# they cannot read it from here: the configure step checks that they agree with the project()
# version and stops with the command that makes them agree.
function(corvina_check_package_version)
  set(mismatches)
  foreach(file package.json package-lock.json)
    file(READ ${CMAKE_SOURCE_DIR}/${file} text)
    string(JSON found ERROR_VARIABLE error GET "${text}" version)
    if(error OR NOT found STREQUAL PROJECT_VERSION)
      list(APPEND mismatches "${file} has \"${found}\"")
    endif()
    if(file STREQUAL "package-lock.json")
      string(JSON found ERROR_VARIABLE error GET "${text}" packages "" version)
      if(error OR NOT found STREQUAL PROJECT_VERSION)
        list(APPEND mismatches "${file} (packages[\"\"]) has \"${found}\"")
      endif()
    endif()
  endforeach()
  if(mismatches)
    list(JOIN mismatches ", " listed)
    message(FATAL_ERROR
      "The project version is ${PROJECT_VERSION} (CMakeLists.txt), but ${listed}. "
      "Run: scripts/set-version.sh ${PROJECT_VERSION}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json)
endfunction()
