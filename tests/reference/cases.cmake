# Reference cases: each case of tests/reference/cases.tsv runs the built vedo on the real
# sequences of ${VEDO_DATA_DIR} through check.sh, which compares the exit status and checksums of
# its results with tests/reference/expected.tsv. Skipped (status 77) without the data directory.

set(vedo_reference_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/reference)
# Configure again when the table changes, so that a new case becomes a test.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vedo_reference_dir}/cases.tsv)

file(STRINGS ${vedo_reference_dir}/cases.tsv vedo_reference_lines)
foreach(line IN LISTS vedo_reference_lines)
  if(line MATCHES "^#" OR NOT line MATCHES "^([^\t]+)\t")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  add_test(NAME Reference.${name}
           COMMAND bash ${vedo_reference_dir}/check.sh $<TARGET_FILE:vedo> ${VEDO_DATA_DIR}
                   ${name})
  set_tests_properties(Reference.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
                       LABELS reference)
endforeach()
