cmake_minimum_required(VERSION 3.20)
# Runs every generator of committed data (tools/gen_*.py) with --check: each
# fails when the file it writes differs from the committed one.
file(GLOB generators ${ROOT}/tools/gen_*.py)
# numpy picks its SIMD kernels by processor, and its AVX-512 kernels give
# some results other last bits than the AVX2 ones: the committed files are
# those of the AVX2 kernels, so the check keeps numpy to them on every
# machine (one without AVX-512 runs the AVX2 kernels anyway).
set(numpy_kernels "NPY_DISABLE_CPU_FEATURES=AVX512F AVX512CD AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL")
set(stale "")
foreach(script IN LISTS generators)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${numpy_kernels} ${PYTHON} ${script} --check
    RESULT_VARIABLE status ERROR_VARIABLE err WORKING_DIRECTORY ${ROOT})
  if(NOT status EQUAL 0)
    list(APPEND stale "${script}: ${err}")
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "generated files are stale or a generator failed:\n${stale}")
endif()
