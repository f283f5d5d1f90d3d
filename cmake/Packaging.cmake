# `cpack -G DEB` in the build tree makes one Debian package of the whole
# tool: whatever `cmake --install` would put under /usr.
set(ADDRCONV_PACKAGE_MAINTAINER "addrconv maintainers <addrconv@users.noreply.example>" CACHE STRING
    "The Debian package's Maintainer field: a name and an address that reaches whoever builds it")
set(ADDRCONV_PACKAGE_HOMEPAGE "" CACHE STRING "The Debian package's Homepage field (empty: none)")

set(CPACK_PACKAGE_NAME addrconv)
set(CPACK_PACKAGE_VENDOR addrconv)
set(CPACK_PACKAGE_CONTACT "${ADDRCONV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ADDRCONV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows the description as written (after the summary line), so its
# lines are kept short here.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Rewrites full-width digits, Chinese numerals and the like in Traditional
Chinese postal addresses of Taiwan into ASCII: a filter for files of
addresses (lines, CSV, TSV; UTF-8 or Big5), a desktop window and a Python
package for pandas and Dask.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The tool's own files only: the engine's headers and library for C++
# projects (the Development component) would make it a development package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first packaging of each upstream version: the changelog below says so.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
if(ADDRCONV_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ADDRCONV_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The shared libraries' packages (libc6, libstdc++6, Qt) come from the
# binaries themselves; the rest is what they load at run time, which no
# linker sees: the interpreter (the extension loads only into the Python
# version it was built for), pandas with NumPy for addrconv.pandas, and for
# the window a font with Traditional Chinese glyphs (Qt's X11 plugin comes
# with libqt6gui6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(addrconv_depends)
if(ADDRCONV_GUI)
  list(APPEND addrconv_depends "fonts-noto-cjk | fonts-wqy-microhei")
endif()
if(ADDRCONV_PYTHON)
  math(EXPR addrconv_python_next_minor "${Python_VERSION_MINOR} + 1")
  list(APPEND addrconv_depends
       "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})"
       "python3 (<< ${Python_VERSION_MAJOR}.${addrconv_python_next_minor})"
       python3-numpy python3-pandas)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
endif()
list(JOIN addrconv_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)

# Debian wants the license beside every package's documentation.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# Manuals and the changelog go in gzipped at the highest level, with no name
# or time inside (-n), so that two builds of one source give the same package.
find_program(ADDRCONV_GZIP gzip REQUIRED)
set(addrconv_gzipped_dir ${CMAKE_BINARY_DIR}/package)
set(addrconv_gzipped)
function(addrconv_gzip source name)
  set(plain ${addrconv_gzipped_dir}/${name})
  add_custom_command(OUTPUT ${plain}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
                     COMMAND ${ADDRCONV_GZIP} -9nf ${plain}
                     DEPENDS ${source} VERBATIM)
  set(addrconv_gzipped ${addrconv_gzipped} ${plain}.gz PARENT_SCOPE)
endfunction()
addrconv_gzip(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian changelog.Debian)
install(FILES ${addrconv_gzipped_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(ADDRCONV_CLI)
  addrconv_gzip(${PROJECT_SOURCE_DIR}/docs/addrconv.1 addrconv.1)
  install(FILES ${addrconv_gzipped_dir}/addrconv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(ADDRCONV_GUI)
  addrconv_gzip(${PROJECT_SOURCE_DIR}/docs/addrconv-gui.1 addrconv-gui.1)
  install(FILES ${addrconv_gzipped_dir}/addrconv-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
add_custom_target(addrconv_package_docs ALL DEPENDS ${addrconv_gzipped})

# The manuals are written with the version in their title line, readable as
# they stand in docs/; these keep it the project's.
if(BUILD_TESTING)
  foreach(page addrconv addrconv-gui)
    add_test(NAME docs_${page}_version
             COMMAND grep -qF "\"addrconv ${PROJECT_VERSION}\" \"User Commands\""
                     ${PROJECT_SOURCE_DIR}/docs/${page}.1)
  endforeach()
endif()

if(BUILD_TESTING AND NOT ADDRCONV_SANITIZE)
  add_test(NAME package_deb COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-package ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
  # Apart from the checks above, so that a machine without lintian shows a
  # skipped test rather than hiding the package's own checks.
  add_test(NAME package_lintian
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-package --lintian ${CMAKE_BINARY_DIR})
  set_tests_properties(package_lintian PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
