cmake_minimum_required(VERSION 3.20)
# The Windows counterpart of check_installed_package.cmake: installs the
# cross build into a scratch prefix, then builds a C host against it with
# the cross compiler three ways and runs each under the emulator: through
# find_package(orvane), through pkg-config, and through an import library
# made from the installed .def file (as a host with its own tools does).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
foreach(file bin/orvane_x64_win64.dll lib/orvane_x64_win64.dll.a lib/orvane_x64_win64.def
             include/orvane.h lib/cmake/orvane/orvaneConfig.cmake lib/pkgconfig/orvane.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the installed package lacks ${file}")
  endif()
endforeach()

# The programs find the DLL where it is installed.
string(REPLACE "/" "\\" windows_bin "Z:${prefix}/bin")
set(ENV{WINEPATH} "${windows_bin}")

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-host
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Dorvane_DIR=${prefix}/lib/cmake/orvane)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
run(${EMULATOR} ${WORK_DIR}/cmake-host/consumer.exe)

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs orvane
    OUTPUT_VARIABLE flags RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find orvane in ${prefix}/lib/pkgconfig")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} -std=c99 -Wall -Werror ${SOURCE_DIR}/consumer.c ${flags}
    -o ${WORK_DIR}/pkg-host.exe)
  run(${EMULATOR} ${WORK_DIR}/pkg-host.exe)
endif()

run(${DLLTOOL} -d ${prefix}/lib/orvane_x64_win64.def -l ${WORK_DIR}/own_import.a)
run(${C_COMPILER} -std=c99 -Wall -Werror -I${prefix}/include ${SOURCE_DIR}/consumer.c
  ${WORK_DIR}/own_import.a -o ${WORK_DIR}/def-host.exe)
run(${EMULATOR} ${WORK_DIR}/def-host.exe)
