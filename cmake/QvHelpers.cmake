# Layering of the source folders.
#
# The top-level QV_SOURCE_FOLDERS lists the folders lowest layer first; it
# alone drives the folder libraries, the test folders and the layering check
# (cmake/check_layers.py, run by the tests). A folder may include its own
# headers and those of the folders below it, never one above it.
#
# Each folder library sees only what it links: its headers are published
# through an include root of its own (<build>/qv_include/<name>, holding the
# folder under its repository path), never through the repository root, so
# `#include "structured/RasterFile.h"` compiles only in a folder that links
# qv_structured.

# qv_folder_library(<name> [RECURSE] LINKS <libs...> [PRIVATE_LINKS <libs...>] [SOURCES <files...>])
# Builds every .cpp of the current folder (and its subfolders with RECURSE;
# a subfolder that is a source folder of its own is left to its own library)
# into the static library <name>, and records it for the shared library.
# LINKS are what the folder's public headers expose (folder libraries below
# it, or a dependency whose headers they include); PRIVATE_LINKS are used by
# the sources alone.
function(qv_folder_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "LINKS;PRIVATE_LINKS;SOURCES" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(folder IN LISTS QV_SOURCE_FOLDERS)
      string(FIND "${folder}" "${here}/" at)
      if(at EQUAL 0)
        list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${folder}/")
      endif()
    endforeach()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(NOT srcs AND NOT ARG_SOURCES)
    return()  # folder not started yet
  endif()
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  qv_publish_folder(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  # The public interface headers (include/) are self-contained and usable by every layer.
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_property(GLOBAL APPEND PROPERTY QV_FOLDER_LIBRARIES ${name})
endfunction()

# Gives <target> an include root that holds only <folder> (under its path in
# the repository), as a PUBLIC include directory.
function(qv_publish_folder target folder)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${folder})
  set(root ${CMAKE_BINARY_DIR}/qv_include/${target})
  get_filename_component(parent ${root}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${relative})
    file(CREATE_LINK ${folder} ${root}/${relative} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# qv_test_folder(<name> LINKS <libs...>)
# One GoogleTest executable from every .cpp of the current tests folder, registered with CTest.
function(qv_test_folder name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} qv_test_support GTest::gtest GTest::gtest_main)
  # GoogleTest's assertion macros expand to an if/else of their own, so `if (c) EXPECT_...` is
  # well-formed but makes GCC warn about a dangling else.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-else>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
