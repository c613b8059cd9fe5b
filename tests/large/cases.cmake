# The large-genome benchmark's scripts (bench/large): the generator's truth on a 50 kb pair, the
# evaluator on hand-made records with known answers, and vedo's output scored by it and by the
# accuracy benchmark's evaluator alike. Debian's /usr/bin/python3 with its standard library only.
if(EXISTS /usr/bin/python3)
  add_test(NAME large.scripts
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/large/large_test.py)
else()
  add_test(NAME large.scripts
           COMMAND sh -c "echo 'SKIP: /usr/bin/python3 not found (Debian package python3)'; exit 77")
endif()
set_tests_properties(large.scripts PROPERTIES
  ENVIRONMENT "VEDO_BINARY=$<TARGET_FILE:vedo>;VEDO_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}"
  SKIP_RETURN_CODE 77 TIMEOUT 120)
