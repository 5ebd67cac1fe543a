# Installation of the shared library, its public headers and the foundation
# headers they include, and the CMake package configuration, so that a host
# builds with find_package(KvthQvProjectIO CONFIG) and the target
# KvthQvProjectIO::KvthQvProjectIO.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KvthQvProjectIO)
set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KvthQvProjectIO)

# qv_public_header_closure(<out> <headers...>)
# The repository headers (outside include/) that the given public headers
# include, directly or through one another, as paths relative to the source
# root. They are installed at those paths, which are the ones they are
# included by.
function(qv_public_header_closure out)
  set(pending ${ARGN})
  set(seen "")
  set(found "")
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      if(EXISTS ${CMAKE_SOURCE_DIR}/include/${name})
        list(APPEND pending ${CMAKE_SOURCE_DIR}/include/${name})
      elseif(EXISTS ${CMAKE_SOURCE_DIR}/${name})
        list(APPEND pending ${CMAKE_SOURCE_DIR}/${name})
        list(APPEND found ${name})
      else()
        message(FATAL_ERROR "${file} includes \"${name}\", which is neither a public header nor a repository header")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The foundation types of the public interface are installed whether or not a
# public header includes them yet, with whatever they and the public headers
# include in turn.
set(qv_foundation_types QvString QvUUID QvBuffer QvSharedPtr QvBox QvVector3T QvVector4T QvTransform QvRotationMatrix)
list(TRANSFORM qv_foundation_types PREPEND ${CMAKE_SOURCE_DIR}/platform/common/ OUTPUT_VARIABLE qv_foundation_roots)
list(TRANSFORM qv_foundation_roots APPEND .h)
file(GLOB qv_public_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/*.h)
qv_public_header_closure(qv_foundation_headers ${qv_public_headers} ${qv_foundation_roots})
foreach(type IN LISTS qv_foundation_types)
  list(APPEND qv_foundation_headers platform/common/${type}.h)
endforeach()
list(REMOVE_DUPLICATES qv_foundation_headers)
list(SORT qv_foundation_headers)
set(QV_INSTALLED_FOUNDATION_HEADERS ${qv_foundation_headers})

set_target_properties(KvthQvProjectIO PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME KvthQvProjectIO)
target_include_directories(KvthQvProjectIO INTERFACE $<INSTALL_INTERFACE:${QV_INSTALL_INCLUDEDIR}>)
# Only the public interface leaves the library: the version script exports
# the visible symbols of our namespace (those marked KVTHQV_API) except the
# implementation records nested in public classes, and nothing else.
get_property(qv_export_archives GLOBAL PROPERTY QV_FOLDER_LIBRARIES)
list(TRANSFORM qv_export_archives REPLACE "(.+)" "$<TARGET_FILE:\\1>" OUTPUT_VARIABLE qv_export_archive_files)
set(qv_version_script ${CMAKE_BINARY_DIR}/qv_package/KvthQvProjectIO.map)
add_custom_command(OUTPUT ${qv_version_script}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/make_version_script.py
          ${CMAKE_SOURCE_DIR}/cmake/KvthQvProjectIO.map ${qv_version_script} ${qv_export_archive_files}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/KvthQvProjectIO.map ${CMAKE_SOURCE_DIR}/cmake/make_version_script.py
          ${qv_export_archives}
  COMMENT "Listing the internal symbols of the shared library"
  VERBATIM)
add_custom_target(qv_version_script DEPENDS ${qv_version_script})
add_dependencies(KvthQvProjectIO qv_version_script)
target_link_options(KvthQvProjectIO PRIVATE -Wl,--version-script=${qv_version_script})
set_property(TARGET KvthQvProjectIO APPEND PROPERTY LINK_DEPENDS ${qv_version_script})

install(TARGETS KvthQvProjectIO EXPORT KvthQvProjectIOTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${QV_INSTALL_INCLUDEDIR})
install(FILES ${qv_public_headers} DESTINATION ${QV_INSTALL_INCLUDEDIR})
foreach(header IN LISTS qv_foundation_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${QV_INSTALL_INCLUDEDIR}/${folder})
endforeach()

install(EXPORT KvthQvProjectIOTargets NAMESPACE KvthQvProjectIO:: DESTINATION ${QV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KvthQvProjectIOConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qv_package/KvthQvProjectIOConfig.cmake
  INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qv_package/KvthQvProjectIOConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qv_package/KvthQvProjectIOConfig.cmake
              ${CMAKE_BINARY_DIR}/qv_package/KvthQvProjectIOConfigVersion.cmake
        DESTINATION ${QV_INSTALL_CMAKEDIR})
