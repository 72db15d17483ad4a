cmake_minimum_required(VERSION 3.20)
# Runs every generator of committed data (tools/gen_*.py and
# tests/cli/make_corpus.py):
#   --check    fails when the file it writes is not the committed one (each
#              generator states per file how far its numbers may move
#              between processors);
#   --help     must print the usage and exit 0, a bogus argument must exit 2,
#              and neither may write anything.
# Also runs the self-test of the comparison in tools/generated.py.
# tools/gen_example_data.py fits the example calibrations with the package's
# fit command, which loads the library: -DLIBRARY=... and -DHOST_LIBRARY=...
# name the build's libraries (else the package looks in build/release).
# tools/test.d/15-generators-baseline.sh runs this again with numpy's
# AVX-512, AVX2 and FMA kernels disabled.
if(LIBRARY)
  set(ENV{ORVANE_LIBRARY} "${LIBRARY}")
endif()
if(HOST_LIBRARY)
  set(ENV{ORVANE_HOST_LIBRARY} "${HOST_LIBRARY}")
endif()
file(GLOB generators ${ROOT}/tools/gen_*.py)
list(APPEND generators ${ROOT}/tests/cli/make_corpus.py)

# Every file a generator writes, with its hash, to show that --help and a
# bad argument leave them alone.
function(hash_generated out)
  file(GLOB_RECURSE files ${ROOT}/examples/data/* ${ROOT}/tests/data/*
       ${ROOT}/tests/cli/corpus/* ${ROOT}/src/internal/*.inc)
  set(hashes "")
  foreach(f IN LISTS files)
    file(SHA256 ${f} h)
    list(APPEND hashes "${f}=${h}")
  endforeach()
  set(${out} "${hashes}" PARENT_SCOPE)
endfunction()

set(failures "")
execute_process(COMMAND ${PYTHON} ${ROOT}/tools/generated.py
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  list(APPEND failures "tools/generated.py self-test: ${out}${err}")
endif()

hash_generated(before)
foreach(script IN LISTS generators)
  execute_process(COMMAND ${PYTHON} ${script} --help
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${ROOT})
  if(NOT status EQUAL 0 OR NOT out MATCHES "usage:.*--check")
    list(APPEND failures "${script} --help: status ${status}, no usage: ${out}${err}")
  endif()
  execute_process(COMMAND ${PYTHON} ${script} --check --no-such-option
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${ROOT})
  if(NOT status EQUAL 2 OR NOT err MATCHES "unrecognized arguments: --no-such-option")
    list(APPEND failures "${script} --no-such-option: status ${status} (expected 2): ${err}")
  endif()
endforeach()
hash_generated(after)
if(NOT before STREQUAL after)
  list(APPEND failures "--help or a bad argument changed a generated file")
endif()

foreach(script IN LISTS generators)
  execute_process(COMMAND ${PYTHON} ${script} --check
    RESULT_VARIABLE status ERROR_VARIABLE err WORKING_DIRECTORY ${ROOT})
  if(NOT status EQUAL 0)
    list(APPEND failures "${script}: ${err}")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "generated files are stale or a generator failed:\n${failures}")
endif()
