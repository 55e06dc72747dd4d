# The header-only libraries of korvex-scan and its service, from Debian's
# packages: korvex_boost (Boost.Beast and Boost.Asio, for HTTP) and
# korvex_json (nlohmann-json).
#
# Their headers are reached through a folder of the build's own that holds
# only them, so that a cross build never sees the host's other headers.
set(korvex_deps_include ${CMAKE_BINARY_DIR}/include-deps)
file(MAKE_DIRECTORY ${korvex_deps_include})
foreach(dep boost nlohmann)
  find_path(korvex_${dep}_dir ${dep} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
  file(CREATE_LINK ${korvex_${dep}_dir}/${dep} ${korvex_deps_include}/${dep} SYMBOLIC)
endforeach()
add_library(korvex_json INTERFACE)
target_include_directories(korvex_json SYSTEM INTERFACE ${korvex_deps_include})
add_library(korvex_boost INTERFACE)
target_include_directories(korvex_boost SYSTEM INTERFACE ${korvex_deps_include})
# Boost.System's error categories from its headers alone. Asio's C++20
# coroutines: Boost 1.74 looks for them in <experimental/coroutine> under
# clang (and clang-tidy), which libstdc++ does not have; its <coroutine>
# serves both compilers.
target_compile_definitions(korvex_boost INTERFACE BOOST_ERROR_CODE_HEADER_ONLY BOOST_SYSTEM_NO_LIB
  BOOST_ASIO_HAS_CO_AWAIT=1)
