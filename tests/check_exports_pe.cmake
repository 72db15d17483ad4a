cmake_minimum_required(VERSION 3.20)
# The Windows counterpart of check_symbols.cmake, for a PE image:
#  - the export table of the DLL holds exactly the functions the public
#    header declares, undecorated, once each, under the DLL's own file name
#    (orvane_x64_win64.dll, not MinGW's liborvane_...);
#  - DllMain is not exported, and the entry point is the C runtime's DLL
#    start-up, which calls DllMain;
#  - the DLL and every program given in PROGRAMS import only system DLLs
#    (the compiler's runtime is linked in).
#   cmake -DOBJDUMP=... -DNM=... -DLIBRARY=orvane_x64_win64.dll -DHEADER=orvane.h
#         [-DPROGRAMS=a.exe|b.exe] -P check_exports_pe.cmake
# The host library (cli/host_api.h) the same way, its functions being those
# declared with ORVANE_HOST_API:
#   ... -DLIBRARY=orvane_host_x64_win64.dll -DHEADER=host_api.h
#       -DDLL_NAME=orvane_host_x64_win64.dll -DAPI_MACRO=ORVANE_HOST_API
if(NOT DEFINED DLL_NAME)
  set(DLL_NAME orvane_x64_win64.dll)
endif()
if(NOT DEFINED API_MACRO)
  set(API_MACRO ORVANE_API)
endif()
function(pe_dump file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${file}")
  endif()
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()

# System DLLs a program of this project may import.
function(check_imports file dump)
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  set(foreign "")
  foreach(entry IN LISTS names)
    string(REGEX REPLACE "^DLL Name: " "" name "${entry}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    # The project's own DLLs, except itself.
    get_filename_component(own "${file}" NAME)
    string(TOLOWER "${own}" own)
    if(lower MATCHES "^orvane(_host)?_x64_win64\\.dll$" AND NOT lower STREQUAL own)
      continue()
    endif()
    if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|advapi32|user32|ntdll|ws2_32|shell32|ole32)\\.dll$"
       AND NOT lower MATCHES "^api-ms-win-[a-z0-9-]+\\.dll$")
      list(APPEND foreign ${name})
    endif()
  endforeach()
  if(foreign)
    message(FATAL_ERROR "${file} imports DLLs that are not part of Windows: ${foreign}")
  endif()
endfunction()

pe_dump(${LIBRARY} dump)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/OrvaneApiNames.cmake)
orvane_checked_declared_names(${HEADER} ${API_MACRO} declared declared_by)
list(LENGTH declared declared_count)

# The name the export directory gives the DLL.
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)\n")
  message(FATAL_ERROR "${LIBRARY} has no export directory")
endif()
string(STRIP "${CMAKE_MATCH_1}" dll_name)
if(NOT dll_name STREQUAL DLL_NAME)
  message(FATAL_ERROR "the export table names the DLL ${dll_name}, not ${DLL_NAME}")
endif()

# "[Ordinal/Name Pointer] Table" lists one "[ n] name" row per named export.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start LESS 0)
  message(FATAL_ERROR "${LIBRARY} exports no names")
endif()
string(SUBSTRING "${dump}" ${start} -1 table)
string(FIND "${table}" "\n\n" stop)
string(SUBSTRING "${table}" 0 ${stop} table)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  string(STRIP "${name}" name)
  list(APPEND exported ${name})
endforeach()
if("DllMain" IN_LIST exported)
  message(FATAL_ERROR "DllMain is exported")
endif()
set(stray "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST declared)
    list(APPEND stray ${name})
  endif()
endforeach()
if(stray)
  message(FATAL_ERROR "exported but not in ${declared_by}: ${stray}")
endif()
set(missing "")
foreach(name IN LISTS declared)
  if(NOT name IN_LIST exported)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "declared but not exported: ${missing}")
endif()
list(LENGTH exported exported_count)
list(REMOVE_DUPLICATES exported)
list(LENGTH exported distinct_count)
if(NOT distinct_count EQUAL exported_count OR NOT exported_count EQUAL declared_count)
  message(FATAL_ERROR "${exported_count} names exported for ${declared_count} functions")
endif()
# Every function is exported by name: no entry of the address table lacks one.
if(NOT dump MATCHES "Export Address Table[ \t]+0*([0-9a-fA-F]+)\n")
  message(FATAL_ERROR "no export address table in ${LIBRARY}")
endif()
math(EXPR address_count "0x${CMAKE_MATCH_1}")
if(NOT address_count EQUAL declared_count)
  message(FATAL_ERROR "the export address table has ${address_count} entries for ${declared_count} names")
endif()

# The entry point is the runtime's DllMainCRTStartup, which calls DllMain.
string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _ "${dump}")
set(image_base ${CMAKE_MATCH_1})
string(REGEX MATCH "AddressOfEntryPoint[ \t]+([0-9a-fA-F]+)" _ "${dump}")
set(entry_rva ${CMAKE_MATCH_1})
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
if(NOT symbols MATCHES "([0-9a-fA-F]+) T DllMainCRTStartup\n")
  message(FATAL_ERROR "${LIBRARY} has no DllMainCRTStartup")
endif()
math(EXPR startup "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR entry "0x${image_base} + 0x${entry_rva}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT startup EQUAL entry)
  message(FATAL_ERROR "the entry point ${entry} is not DllMainCRTStartup (${startup})")
endif()
if(NOT symbols MATCHES "[0-9a-fA-F]+ T DllMain\n")
  message(FATAL_ERROR "${LIBRARY} does not define DllMain")
endif()

check_imports(${LIBRARY} "${dump}")
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
foreach(program IN LISTS PROGRAMS)
  pe_dump(${program} program_dump)
  check_imports(${program} "${program_dump}")
endforeach()
message(STATUS "${exported_count} of ${declared_count} functions of ${declared_by} exported by "
  "${dll_name}; imports only system DLLs")
