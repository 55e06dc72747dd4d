# Fails unless the library's dynamic symbol table defines exactly the six
# functions of the device library and the simulator's own QZSIM_DataLogFailed,
# QZSIM_LastFailure and QZSIM_DataFolder.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" names "${symbols}")
set(found "")
foreach(line IN LISTS names)
  string(STRIP "${line}" name)
  list(APPEND found "${name}")
endforeach()
list(SORT found)
set(expected EX_CheckScanStatus EX_Connect EX_Run EX_SetDataLogOptions EX_Stop EX_StopComplete QZSIM_DataFolder
    QZSIM_DataLogFailed QZSIM_LastFailure)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
