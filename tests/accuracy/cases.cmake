# The accuracy benchmark's scripts (bench/accuracy): the evaluator on hand-made records with known
# answers, the simulator's truth, and one small simulated pair through the real binary. Debian's
# /usr/bin/python3 with its standard library only.
if(EXISTS /usr/bin/python3)
  add_test(NAME accuracy.scripts
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/accuracy/accuracy_test.py)
else()
  add_test(NAME accuracy.scripts
           COMMAND sh -c "echo 'SKIP: /usr/bin/python3 not found (Debian package python3)'; exit 77")
endif()
set_tests_properties(accuracy.scripts PROPERTIES
  ENVIRONMENT "VEDO_BINARY=$<TARGET_FILE:vedo>;VEDO_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}"
  SKIP_RETURN_CODE 77 TIMEOUT 120)
