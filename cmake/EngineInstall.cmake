# `cmake --install` puts the engine where another C++ project finds it, as
# the Development component: its public headers, the static library (the
# vector paths are compiled into it, each file with its own flags), a CMake
# package that gives addrconv::engine
#
#   find_package(addrconv CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE addrconv::engine)
#
# and a pkg-config file (`pkg-config --cflags --libs addrconv`). The
# Debian package leaves this component out (cmake/Packaging.cmake): it
# ships the tool, not a development package.
include(CMakePackageConfigHelpers)

set(addrconv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/addrconv)
set(addrconv_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs link the target as addrconv::engine through its alias; an
# installed one carries the same name.
set_target_properties(addrconv_engine PROPERTIES EXPORT_NAME engine)
install(TARGETS addrconv_engine EXPORT addrconv-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every header there is public; the internal ones live under engine/src.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/engine/include/addrconv
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
        FILES_MATCHING PATTERN "*.h")
install(EXPORT addrconv-targets NAMESPACE addrconv:: DESTINATION ${addrconv_cmake_dir}
        COMPONENT Development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/addrconv-config.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/addrconv-config.cmake
                              INSTALL_DESTINATION ${addrconv_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/addrconv-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/addrconv-config.cmake
              ${CMAKE_BINARY_DIR}/cmake/addrconv-config-version.cmake
        DESTINATION ${addrconv_cmake_dir} COMPONENT Development)

# The pkg-config file finds the prefix from where it lies, as the CMake
# package does, so that `cmake --install --prefix` anywhere gives a file
# that is right there. An absolute directory stays as it was given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(addrconv_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH addrconv_pc_up "/prefix/${addrconv_pkgconfig_dir}" "/prefix")
  set(addrconv_pc_prefix "\${pcfiledir}/${addrconv_pc_up}")
endif()
foreach(dir IN ITEMS INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(addrconv_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(addrconv_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/addrconv.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/addrconv.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/addrconv.pc DESTINATION ${addrconv_pkgconfig_dir}
        COMPONENT Development)
