# korvex_windows_version(TARGET DESCRIPTION): the version information of a
# Windows program or DLL (packaging/windows/version.rc.in), compiled into it
# by windres: the project's version, the file's own name and description,
# and the company and copyright of the licence's copyright line.
enable_language(RC)
string(REPLACE "." "," KORVEX_VERSION_COMMAS ${PROJECT_VERSION}.0)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE KORVEX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\([cC]\\) )?[0-9, -]+ " "" KORVEX_COMPANY "${KORVEX_COPYRIGHT}")

function(korvex_windows_version target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(korvex_name ${name})
  set(korvex_description "${description}")
  if(type STREQUAL EXECUTABLE)
    set(korvex_file_type VFT_APP)
    set(korvex_file_name ${name}.exe)
  else()
    set(korvex_file_type VFT_DLL)
    set(korvex_file_name ${name}.dll)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
endfunction()
