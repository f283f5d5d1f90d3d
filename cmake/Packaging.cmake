# `cpack -G DEB` in the build tree makes one Debian package of the whole
# tool: whatever `cmake --install` would put under /usr.
set(CPACK_PACKAGE_NAME addrconv)
set(CPACK_PACKAGE_VENDOR addrconv)
set(CPACK_PACKAGE_CONTACT "addrconv maintainers <addrconv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Rewrites full-width digits, Chinese numerals and the like in Traditional Chinese postal \
addresses of Taiwan into ASCII: a filter for files of addresses, a desktop window and a \
Python package for pandas and Dask.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/addrconv")
# The shared libraries' packages (libc6, libstdc++6, Qt) come from the
# binaries themselves; the interpreter is declared by hand because the
# extension loads only into the Python version it was built for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ADDRCONV_PYTHON)
  math(EXPR addrconv_python_next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${addrconv_python_next_minor})")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-pandas")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
endif()
include(CPack)

# Debian wants the license beside every package's documentation.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

if(BUILD_TESTING AND NOT ADDRCONV_SANITIZE)
  add_test(NAME package_deb COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-package ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
endif()
