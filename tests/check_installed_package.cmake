cmake_minimum_required(VERSION 3.20)
# Installs the build into a scratch prefix and moves the prefix elsewhere;
# from there the installed orvane must start (its run path is relative) and
# evaluate its installed example session, and a C host must build and run
# against the installed package twice: through find_package(orvane) and
# through pkg-config. Then the same for the library configured with a
# multiarch libdir (lib/x86_64-linux-gnu), where the .pc file lies one level
# deeper.
#   BUILD_DIR    the build tree to install
#   LIBDIR       its CMAKE_INSTALL_LIBDIR
#   PROJECT_DIR  the source tree (for the multiarch build)
#   SOURCE_DIR   the C host (tests/consumer)
#   WORK_DIR     scratch directory
#   CONFIG       the build configuration
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# Nothing may find the library through the environment.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{PKG_CONFIG_PATH})

# run(NAME command...): fails unless the command exits 0; its output is
# left in NAME.
function(run name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    WORKING_DIRECTORY ${WORK_DIR})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (status ${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${name} "${out}" PARENT_SCOPE)
endfunction()

# Installs BUILD into WORK_DIR/TAG-staged and moves it to WORK_DIR/TAG.
function(install_and_move build tag)
  run(out ${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/${tag}-staged --config ${CONFIG})
  file(RENAME ${WORK_DIR}/${tag}-staged ${WORK_DIR}/${tag})
endfunction()

# The C host against the installed package at PREFIX (libraries in LIBDIR).
function(check_c_host prefix libdir tag)
  run(out ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${tag}-cmake-host
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG})
  run(out ${CMAKE_COMMAND} --build ${WORK_DIR}/${tag}-cmake-host)
  run(out ${WORK_DIR}/${tag}-cmake-host/consumer)

  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${libdir}/pkgconfig)
  foreach(variable libdir includedir)
    run(dir ${PKG_CONFIG} --variable=${variable} orvane)
    string(STRIP "${dir}" dir)
    file(REAL_PATH "${dir}" dir)
    if(variable STREQUAL "libdir")
      set(expected ${prefix}/${libdir})
    else()
      set(expected ${prefix}/include)
    endif()
    file(REAL_PATH "${expected}" expected)
    if(NOT dir STREQUAL expected)
      message(FATAL_ERROR "pkg-config's ${variable} is ${dir}, expected ${expected}")
    endif()
  endforeach()
  run(flags ${PKG_CONFIG} --cflags --libs orvane)
  unset(ENV{PKG_CONFIG_PATH})
  string(STRIP "${flags}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(out cc -std=c99 -Wall -Werror ${SOURCE_DIR}/consumer.c ${flags}
      -o ${WORK_DIR}/${tag}-pkg-host)
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${libdir})
  run(out ${WORK_DIR}/${tag}-pkg-host)
  unset(ENV{LD_LIBRARY_PATH})
endfunction()

# The build as it is.
install_and_move(${BUILD_DIR} moved)
set(prefix ${WORK_DIR}/moved)
if(EXISTS ${prefix}/bin/orvane)
  run(out ${prefix}/bin/orvane version)
  if(NOT out MATCHES "orvane")
    message(FATAL_ERROR "the installed orvane version printed: ${out}")
  endif()
  # With no command: the example session installed beside it.
  execute_process(COMMAND ${prefix}/bin/orvane RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err WORKING_DIRECTORY ${WORK_DIR})
  if(NOT (status EQUAL 0 OR status EQUAL 1)
     OR NOT out MATCHES "session [^\n]*moved/share/orvane/examples/session.json")
    message(FATAL_ERROR "the installed orvane with no command (status ${status}) did not "
                        "evaluate the installed example:\n${out}\n${err}")
  endif()
endif()
check_c_host(${prefix} ${LIBDIR} moved)

# The library alone with a multiarch libdir.
set(multiarch lib/x86_64-linux-gnu)
run(out ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/multiarch-build
    -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_INSTALL_LIBDIR=${multiarch}
    -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_CLI=OFF -DORVANE_BUILD_EXAMPLES=OFF)
run(out ${CMAKE_COMMAND} --build ${WORK_DIR}/multiarch-build --config ${CONFIG} --parallel 2)
install_and_move(${WORK_DIR}/multiarch-build multiarch)
check_c_host(${WORK_DIR}/multiarch ${multiarch} multiarch)
