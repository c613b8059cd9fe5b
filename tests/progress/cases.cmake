# --quiet, and the percentage line of a run whose error stream is a terminal (a pseudo-terminal
# of Python's standard library): tests/progress/check_progress.py, run by Debian's python3.
foreach(group quiet terminal)
  if(EXISTS /usr/bin/python3)
    add_test(NAME progress.${group}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/progress/check_progress.py
                     $<TARGET_FILE:vedo> ${CMAKE_CURRENT_SOURCE_DIR} ${group})
  else()
    add_test(NAME progress.${group}
             COMMAND sh -c "echo 'SKIP: /usr/bin/python3 not found (Debian package python3)'; exit 77")
  endif()
  set_tests_properties(progress.${group} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()
