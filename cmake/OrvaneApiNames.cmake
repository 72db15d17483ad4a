# The names of the functions the public header declares (each declaration
# begins with ORVANE_API), in header order: the export list of the library
# and of the tests that check it. Usable in a project and in script mode.
function(orvane_api_names header out)
  orvane_declared_names(${header} ORVANE_API names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The same for any header whose exported declarations begin with `macro`
# (ORVANE_HOST_API in cli/host_api.h).
function(orvane_declared_names header macro out)
  file(STRINGS ${header} api_lines REGEX "^${macro} ")
  set(names "")
  foreach(line IN LISTS api_lines)
    if(line MATCHES "([A-Za-z_][A-Za-z0-9_]*)\\(")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The export checks' list: the names declared with `macro`, refused when there
# are none or, for the public header, when they are not the catalogue's 111;
# `out_by` names where the list comes from, for the checks' messages.
function(orvane_checked_declared_names header macro out out_by)
  orvane_declared_names(${header} ${macro} declared)
  list(LENGTH declared declared_count)
  if(macro STREQUAL "ORVANE_API" AND NOT declared_count EQUAL 111)
    message(FATAL_ERROR "the header declares ${declared_count} functions, not the catalogue's 111")
  elseif(declared_count EQUAL 0)
    message(FATAL_ERROR "${header} declares no function with ${macro}")
  endif()
  if(macro STREQUAL "ORVANE_API")
    set(${out_by} "the catalogue" PARENT_SCOPE)
  else()
    get_filename_component(header_name "${header}" NAME)
    set(${out_by} "${header_name}" PARENT_SCOPE)
  endif()
  set(${out} "${declared}" PARENT_SCOPE)
endfunction()
