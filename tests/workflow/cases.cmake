# The Snakemake workflow (workflow/Snakefile): each case runs snakemake on the real sequences and
# compares the merged results and dot plot with the single run's. Debian's /usr/bin/python3 runs
# the script; it skips (status 77) without snakemake outside CI, or without the sequences.
set(vedo_workflow_env "VEDO_BINARY=$<TARGET_FILE:vedo>" "VEDO_MERGE=$<TARGET_FILE:vedo-merge>"
    "VEDO_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}" "VEDO_DATA_DEFAULT=${VEDO_DATA_DIR}")
set(vedo_workflow_cases hpylori_2_jobs hpylori_4_jobs hpylori_2_jobs_trained
    hpylori_2_jobs_realigned_culled genes_self_format_3 genes_self_paf_by_score
    genes_self_realigned_culled genes_self_preset_genome genes_chr17_2_by_score
    mitochondria_all_pairs mitochondria_all_pairs_and_self genes_self_job_drifted
    genes_self_job_culled format_sam_refused hpylori_2_jobs_filtered
    genes_self_one_to_one)
# C. elegans takes about 10 s a case in a Release build, minutes under a sanitizer.
if(NOT VEDO_SANITIZE)
  list(APPEND vedo_workflow_cases celegans_self_2_jobs celegans_self_4_jobs)
endif()
foreach(name ${vedo_workflow_cases})
  if(EXISTS /usr/bin/python3)
    add_test(NAME workflow.${name}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/workflow/workflow_test.py
                     ${name})
  else()
    add_test(NAME workflow.${name}
             COMMAND sh -c "echo 'SKIP: /usr/bin/python3 not found (Debian package python3)'; exit 77")
  endif()
  set_tests_properties(workflow.${name} PROPERTIES ENVIRONMENT "${vedo_workflow_env}"
                       SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS workflow)
endforeach()
