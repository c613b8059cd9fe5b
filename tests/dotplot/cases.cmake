# The dot plot (--dotplot): its SVG against the program's own tabular records on small inputs,
# a headless browser drawing it, and the size of the E. coli pair's plot. The scripts run with
# Debian's /usr/bin/python3 (its standard library only) and skip (status 77) without chromium
# outside CI, or without the real sequences.
set(vedo_dotplot_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/dotplot)
set(vedo_dotplot_env "VEDO_BINARY=$<TARGET_FILE:vedo>" "VEDO_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}"
    "VEDO_DATA_DEFAULT=${VEDO_DATA_DIR}")
set(vedo_dotplot_tests svg dotplot_test.py browser browser_test.py html html_test.py)
# The E. coli pair takes about 15 s in a Release build, far longer under a sanitizer; the code it
# runs is the one the small thinned cases run.
if(NOT VEDO_SANITIZE)
  list(APPEND vedo_dotplot_tests ecoli ecoli_test.py)
endif()
while(vedo_dotplot_tests)
  list(POP_FRONT vedo_dotplot_tests name script)
  if(EXISTS /usr/bin/python3)
    add_test(NAME dotplot.${name} COMMAND /usr/bin/python3 ${vedo_dotplot_dir}/${script})
  else()
    add_test(NAME dotplot.${name}
             COMMAND sh -c "echo 'SKIP: /usr/bin/python3 not found (Debian package python3)'; exit 77")
  endif()
  set_tests_properties(dotplot.${name} PROPERTIES ENVIRONMENT "${vedo_dotplot_env}"
                       SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS dotplot)
endwhile()
