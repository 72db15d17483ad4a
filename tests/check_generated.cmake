cmake_minimum_required(VERSION 3.20)
# Re-runs every generator of committed data into a scratch folder and
# compares the result with the committed file, byte for byte.
set(generated
  "tools/gen_t_table.py|src/internal/t_table.inc"
  "tools/gen_toolkit_refs.py|tests/data/toolkit_refs.inc")
file(MAKE_DIRECTORY ${WORK_DIR})
set(stale "")
foreach(pair IN LISTS generated)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 script)
  list(GET pair 1 committed)
  get_filename_component(name ${committed} NAME)
  execute_process(COMMAND ${PYTHON} ${ROOT}/${script} ${WORK_DIR}/${name}
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${script} failed:\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${name} ${ROOT}/${committed}
    RESULT_VARIABLE differs)
  if(differs)
    list(APPEND stale "${committed} (from ${script})")
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "committed files differ from what their generators write: ${stale}")
endif()
