cmake_minimum_required(VERSION 3.20)
# Record layouts of the public header.
#
# mode GENERATE (at configure time): writes a C program that prints the size
# of every record the header defines and the offset and size of each of its
# fields, read from the header itself. A line inside a record that is not a
# plain field declaration stops the build, so no field goes unlisted.
#   cmake -DMODE=GENERATE -DHEADER=orvane.h -DOUTPUT=record_layouts.c -P record_layouts.cmake
#
# mode COMPARE (a test of the Windows build): builds the same program with
# the build machine's C compiler (LP64), runs it and the Windows one (LLP64,
# under the emulator) and compares the two listings line by line.
#   cmake -DMODE=COMPARE -DSOURCE=record_layouts.c -DINCLUDE=include -DHOST_CC=cc
#         -DWORK_DIR=dir -DEMULATOR=wine-run.sh -DPROGRAM=record_layouts.exe -P ...
if(MODE STREQUAL "GENERATE")
  file(READ ${HEADER} text)
  # CMake lists split at ";" and treat brackets specially: mask them.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(record "")
  set(body "")
  set(records 0)
  set(number 0)
  set(in_comment FALSE)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(record STREQUAL "")
      if(line MATCHES "^(typedef +)?struct +([A-Za-z_][A-Za-z0-9_]*) *{")
        set(record ${CMAKE_MATCH_2})
        math(EXPR records "${records} + 1")
        string(APPEND body "    RECORD(${record});\n")
      elseif(line MATCHES "struct +[A-Za-z_][A-Za-z0-9_]* *{")
        string(REPLACE "<semicolon>" ";" line "${line}")
        message(FATAL_ERROR "${HEADER}:${number}: a record definition this script cannot read: ${line}")
      endif()
      continue()
    endif()
    set(code "${line}")
    if(in_comment)
      if(NOT code MATCHES "\\*/")
        continue()
      endif()
      string(REGEX REPLACE "^.*\\*/" "" code "${code}")
      set(in_comment FALSE)
    endif()
    string(REGEX REPLACE "/\\*.*\\*/" "" code "${code}")
    if(code MATCHES "/\\*")
      string(REGEX REPLACE "/\\*.*$" "" code "${code}")
      set(in_comment TRUE)
    endif()
    string(STRIP "${code}" code)
    if(code STREQUAL "")
      continue()
    endif()
    if(code MATCHES "^}")
      set(record "")
      continue()
    endif()
    if(code MATCHES "^[A-Za-z_][A-Za-z0-9_ *]*[ *]([A-Za-z_][A-Za-z0-9_]*)(<open>[A-Za-z0-9_]+<close>)?<semicolon>$")
      string(APPEND body "    FIELD(${record}, ${CMAKE_MATCH_1});\n")
    else()
      string(REPLACE "<semicolon>" ";" line "${line}")
      message(FATAL_ERROR "${HEADER}:${number}: not a field declaration this script can list "
        "(one field per line, no function pointers): ${line}")
    endif()
  endforeach()
  if(records EQUAL 0)
    message(FATAL_ERROR "no record found in ${HEADER}")
  endif()
  file(WRITE ${OUTPUT}.in
"/* Generated from include/orvane.h by tests/record_layouts.cmake: the size of
 * every record and the offset and size of every field. */
#include <stddef.h>
#include <stdio.h>

#include \"orvane.h\"

#define RECORD(r) printf(\"%s %llu\\n\", #r, (unsigned long long)sizeof(struct r))
#define FIELD(r, f)                                                         \\
    printf(\"%s.%s %llu %llu\\n\", #r, #f, (unsigned long long)offsetof(struct r, f), \\
           (unsigned long long)sizeof(((struct r *)0)->f))

int main(void) {
${body}    return 0;
}
")
  configure_file(${OUTPUT}.in ${OUTPUT} COPYONLY)
elseif(MODE STREQUAL "COMPARE")
  file(MAKE_DIRECTORY ${WORK_DIR})
  execute_process(COMMAND ${HOST_CC} -std=c99 -I${INCLUDE} ${SOURCE} -o ${WORK_DIR}/record_layouts_host
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the build machine's compiler cannot build ${SOURCE}:\n${err}")
  endif()
  execute_process(COMMAND ${WORK_DIR}/record_layouts_host OUTPUT_VARIABLE lp64 RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "record_layouts_host failed")
  endif()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} OUTPUT_VARIABLE llp64 RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed")
  endif()
  string(REPLACE "\r\n" "\n" llp64 "${llp64}")
  if(lp64 STREQUAL "")
    message(FATAL_ERROR "no layout listed")
  endif()
  if(NOT lp64 STREQUAL llp64)
    string(REPLACE "\n" ";" a "${lp64}")
    string(REPLACE "\n" ";" b "${llp64}")
    set(differences "")
    list(LENGTH a count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET a ${i} x)
      list(LENGTH b count_b)
      set(y "(missing)")
      if(i LESS count_b)
        list(GET b ${i} y)
      endif()
      if(NOT x STREQUAL y)
        string(APPEND differences "  LP64 ${x}  |  LLP64 ${y}\n")
      endif()
    endforeach()
    message(FATAL_ERROR "record layouts differ between LP64 and LLP64:\n${differences}")
  endif()
  string(REGEX MATCHALL "\n" rows "${lp64}")
  list(LENGTH rows count)
  message(STATUS "${count} sizes and offsets agree between LP64 and LLP64")
else()
  message(FATAL_ERROR "MODE must be GENERATE or COMPARE")
endif()
