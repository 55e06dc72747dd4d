# Sanitized builds: KORVEX_SANITIZE lists the sanitizers to build everything
# with (the panel's libraries and program, the simulated library, the tests
# and the test libraries), e.g.
#
#     cmake -B build-asan -DKORVEX_SANITIZE="address;undefined"
#
# Everything has to be built the same way: the binding dlopens the simulated
# library and the test libraries into an instrumented program, and the
# executables link the sanitizer runtime, so nothing needs LD_PRELOAD.
# Undefined behaviour ends the program (no recovery), so a test that meets it
# fails. scripts/stages/20-sanitizers.sh runs the test suite this way.
set(KORVEX_SANITIZE "" CACHE STRING
    "Sanitizers to build everything with, as a list (e.g. address;undefined); empty for none")

if(KORVEX_SANITIZE)
  set(_korvex_known address undefined leak)
  foreach(_sanitizer IN LISTS KORVEX_SANITIZE)
    if(NOT _sanitizer IN_LIST _korvex_known)
      message(FATAL_ERROR "KORVEX_SANITIZE: unknown sanitizer \"${_sanitizer}\" "
                          "(known: ${_korvex_known}; ThreadSanitizer is KORVEX_SIM_TSAN)")
    endif()
  endforeach()
  if(KORVEX_SIM_TSAN)
    message(FATAL_ERROR "KORVEX_SANITIZE and KORVEX_SIM_TSAN cannot be combined in one build")
  endif()

  list(JOIN KORVEX_SANITIZE "," _korvex_sanitizers)
  add_compile_options(-fsanitize=${_korvex_sanitizers} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${_korvex_sanitizers})
  if("undefined" IN_LIST KORVEX_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
    add_link_options(-fno-sanitize-recover=undefined)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Clang leaves the runtime out of shared libraries, and the libraries
    # here link with --no-undefined: everything takes the shared runtime,
    # found through a RUNPATH to clang's own folder for it.
    add_link_options(-shared-libsan)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
      OUTPUT_VARIABLE _korvex_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_korvex_runtime}")
      get_filename_component(_korvex_runtime_dir "${_korvex_runtime}" DIRECTORY)
      add_link_options("LINKER:-rpath,${_korvex_runtime_dir}")
    endif()
  endif()
  message(STATUS "Sanitizers: ${_korvex_sanitizers}")
endif()
