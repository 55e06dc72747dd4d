# Writes the table of built-in files (AssetTable.h) as a C++ source: run at
# build time as
#     cmake -DMANIFEST=FILE -DOUTPUT=FILE -P Embed.cmake
# MANIFEST holds one line per file: the path it is served at, a tab, the
# file. The content type follows from the file's extension. Each body is a
# string literal of \x escapes, so that no byte of a file can end it early.
file(STRINGS "${MANIFEST}" entries)

set(bodies "")
set(rows "")
set(index 0)
foreach(entry IN LISTS entries)
  string(REPLACE "\t" ";" fields "${entry}")
  list(GET fields 0 path)
  list(GET fields 1 source)
  get_filename_component(extension "${source}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "Embed.cmake: no content type for ${source}")
  endif()

  file(READ "${source}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # 32 bytes a line.
  string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" escaped "${escaped}")
  string(REGEX REPLACE "\n$" "" escaped "${escaped}")
  string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
  string(APPEND bodies "// ${source}\nconstexpr char body${index}[] =\n    \"${escaped}\";\n\n")
  string(APPEND rows "    {\"${path}\", {\"${type}\", {body${index}, ${size}}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Written by web/Embed.cmake at build time: do not edit.
#include \"AssetTable.h\"

namespace korvex::web {
namespace {

${bodies}constexpr AssetEntry entries[] = {
${rows}};

} // namespace

const std::span<const AssetEntry> assetTable{entries};

} // namespace korvex::web
")
# Written only when it changes, so that a rebuild compiles it only then.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
