# cmake --install into a temporary directory, and the installed program, man page and Python
# module used from there (tests/install/check_install.sh).
set(vedo_install_python)
if(TARGET vedo_python)
  set(vedo_install_python ${Python_EXECUTABLE} ${VEDO_PYTHON_INSTALL_DIR})
endif()
add_test(NAME install.tree
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_COMMAND}
                 ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_INSTALL_BINDIR}
                 ${CMAKE_INSTALL_MANDIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_INCLUDEDIR}
                 ${vedo_install_python})
set_tests_properties(install.tree PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                     ENVIRONMENT "VEDO_BUILD_TYPE=${CMAKE_BUILD_TYPE}")

# pip install of the Python package into a new virtual environment of Debian's Python, from a
# copy of the source tree (tests/install/check_pip.sh); its own build of the library, four jobs.
# Not in sanitizer builds, which build no Python module.
if(TARGET vedo_python AND EXISTS /usr/bin/python3)
  add_test(NAME install.pip
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_pip.sh /usr/bin/python3
                   ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:vedo>)
  set_tests_properties(install.pip PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900
                       ENVIRONMENT "CMAKE_BUILD_PARALLEL_LEVEL=4")
endif()

# LICENSE, CITATION.cff and CHANGELOG.md against each other, CMake's project version and vedo -v.
if(EXISTS /usr/bin/python3)
  add_test(NAME project.files
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_project_files.py
                   ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION} $<TARGET_FILE:vedo>)
else()
  add_test(NAME project.files
           COMMAND sh -c "echo 'SKIP: /usr/bin/python3 not found (Debian package python3)'; exit 77")
endif()
set_tests_properties(project.files PROPERTIES SKIP_RETURN_CODE 77)

# The installed library, its header and CMake package, used by a program of its own
# (tests/install/outside).
add_test(NAME install.package
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_package.sh ${CMAKE_COMMAND}
                 ${CMAKE_CXX_COMPILER} ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
                 ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_INCLUDEDIR} "${VEDO_SANITIZE}")
set_tests_properties(install.package PROPERTIES TIMEOUT 300)
