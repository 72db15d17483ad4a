cmake_minimum_required(VERSION 3.20)
# Runs every generator of committed data (tools/gen_*.py) with --check: each
# fails when the file it writes differs from the committed one.
file(GLOB generators ${ROOT}/tools/gen_*.py)
set(stale "")
foreach(script IN LISTS generators)
  execute_process(COMMAND ${PYTHON} ${script} --check
    RESULT_VARIABLE status ERROR_VARIABLE err WORKING_DIRECTORY ${ROOT})
  if(NOT status EQUAL 0)
    list(APPEND stale "${script}: ${err}")
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "generated files are stale or a generator failed:\n${stale}")
endif()
