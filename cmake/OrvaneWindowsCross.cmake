# Set-up of the Windows cross build (cmake/toolchain-mingw64.cmake), included
# by the top-level CMakeLists.txt before any target: where the programs go,
# and the test and host dependencies that are built or taken from the build
# machine for the cross compiler.

# The DLL next to every program, as a Windows host finds it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# No build path in the outputs: a build of one commit gives the same bytes
# wherever the checkout and the build directory are.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

# GoogleTest lists a program's tests when CTest runs (under Wine), not at
# build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

set(_cross_packages ${CMAKE_BINARY_DIR}/cross-packages)

# GoogleTest from Debian's sources, built with the cross compiler. A package
# configuration file in the build tree makes find_package(GTest) find it.
if(ORVANE_BUILD_TESTS)
  set(ORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(WRITE ${_cross_packages}/gtest/GTestConfig.cmake
    "if(NOT TARGET GTest::gtest)\n"
    "  add_library(GTest::gtest ALIAS gtest)\n"
    "  add_library(GTest::gtest_main ALIAS gtest_main)\n"
    "endif()\n")
  set(GTest_DIR ${_cross_packages}/gtest CACHE PATH "" FORCE)
endif()

# The header-only nlohmann-json and CLI11 of the build machine, for the
# command-line host. Only their own folders are copied out of /usr/include,
# so no other header of the build machine can reach the cross compiler.
if(ORVANE_BUILD_CLI)
  set(ORVANE_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Where the header-only packages of the build machine are (nlohmann/, CLI/)")
  set(_headers ${_cross_packages}/include)
  foreach(folder nlohmann CLI)
    if(NOT EXISTS ${ORVANE_HOST_INCLUDE_DIR}/${folder})
      message(FATAL_ERROR "${ORVANE_HOST_INCLUDE_DIR}/${folder} is missing "
        "(Debian: nlohmann-json3-dev, libcli11-dev)")
    endif()
    file(COPY ${ORVANE_HOST_INCLUDE_DIR}/${folder} DESTINATION ${_headers})
  endforeach()
  set(_json_version "")
  foreach(file json.hpp detail/abi_macros.hpp)
    if(EXISTS ${_headers}/nlohmann/${file})
      file(STRINGS ${_headers}/nlohmann/${file} _lines
        REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
      list(APPEND _json_version ${_lines})
    endif()
  endforeach()
  string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*PATCH +([0-9]+).*" "\\1.\\2.\\3"
    _json_version "${_json_version}")
  include(CMakePackageConfigHelpers)
  foreach(package nlohmann_json CLI11)
    if(package STREQUAL "nlohmann_json")
      set(_target nlohmann_json::nlohmann_json)
      set(_version ${_json_version})
    else()
      set(_target CLI11::CLI11)
      file(STRINGS ${_headers}/CLI/Version.hpp _cli_version REGEX "#define CLI11_VERSION \"")
      string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" _version "${_cli_version}")
    endif()
    file(WRITE ${_cross_packages}/${package}/${package}Config.cmake
      "if(NOT TARGET ${_target})\n"
      "  add_library(${_target} INTERFACE IMPORTED)\n"
      "  set_target_properties(${_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})\n"
      "endif()\n")
    write_basic_package_version_file(${_cross_packages}/${package}/${package}ConfigVersion.cmake
      VERSION ${_version} COMPATIBILITY AnyNewerVersion)
    set(${package}_DIR ${_cross_packages}/${package} CACHE PATH "" FORCE)
  endforeach()
endif()
