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
