# Golden command-line cases: each runs the built vedo through run_case.sh and compares its whole
# standard error and standard output with expected/<name>.err and .out, and its exit status.
# Fixtures of tests/fixtures are reachable by their bare file names (tiny.fa).

function(vedo_cli_case name expected_status)
  add_test(NAME cli.${name}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/run_case.sh $<TARGET_FILE:vedo>
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests ${name} ${expected_status} -- ${ARGN})
endfunction()

# Same, with FILE created beforehand and checked to be unchanged afterwards.
function(vedo_cli_case_keeping name expected_status file)
  add_test(NAME cli.${name}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/run_case.sh $<TARGET_FILE:vedo>
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests ${name} ${expected_status} --keep ${file}
                   -- ${ARGN})
endfunction()

# Help and version
# the help screen with the defaults, status 0
vedo_cli_case(help 0 -h)
# the long spelling gives the same screen
vedo_cli_case(help_long 0 --help)
# the help screen shows the value in force, not the default
vedo_cli_case(help_shows_values_in_force 0 -X 40 -h)
# so does its part of long options, whichever way their values are written
vedo_cli_case(help_shows_long_values_in_force 0 --threads=4 --quiet --chunks 2-7 --format paf
              --piece-length=70000 --gapped-stats -h)
# an integer is read up to its first non-digit: 12abc is 12, which the warning tells and the help
# screen shows
vedo_cli_case(integer_trailing_text_ignored 0 -X 12abc -h)
# the line is read left to right: -h ends it before a bad value is seen
vedo_cli_case(help_before_bad_value 0 -h -X abc)
# the version on the error stream, status 0
vedo_cli_case(version 0 -v)
vedo_cli_case(version_long 0 --version)

# Values
# an option at the end of the line without its value
vedo_cli_case(missing_value 1 tiny.fa -X)
# an integer without digits
vedo_cli_case(integer_not_a_number 1 tiny.fa -X abc)
# an integer beyond a long
vedo_cli_case(integer_beyond_long 1 tiny.fa --nbO 99999999999999999999)
# an integer outside the accepted range
vedo_cli_case(integer_out_of_range 1 tiny.fa -X 101)
# a preset row that does not exist
vedo_cli_case(matrix_out_of_range 1 tiny.fa -M 5)
# a real that underflows
vedo_cli_case(real_underflow 1 tiny.fa -E 1e-400)
# a real that overflows
vedo_cli_case(real_overflow 1 tiny.fa -t 1e400)
# a real outside the accepted range
vedo_cli_case(real_out_of_range 1 tiny.fa -e 6.5)
# a real without a number reads as 0, outside the range of -E
vedo_cli_case(real_not_a_number 1 tiny.fa -E abc)
# a pair without its comma
vedo_cli_case(pair_unreadable 1 tiny.fa -G 5)
# a pair value outside its range
vedo_cli_case(gaps_out_of_range 1 tiny.fa -G 100001,-4)
vedo_cli_case(windows_out_of_range 1 tiny.fa -W -1,10)
# a window minimum above its maximum
vedo_cli_case(windows_minimum_above_maximum 1 tiny.fa -W 100,10)
# lambda and K without their comma
vedo_cli_case(lambda_unreadable 1 tiny.fa -L 0.2)
# a K outside its range
vedo_cli_case(lambda_out_of_range 1 tiny.fa -L 0.2,2e9)
# a sort code with units digit 9
vedo_cli_case(sort_units_digit_nine 1 tiny.fa -s 19)
# a sort code above 89
vedo_cli_case(sort_out_of_range 1 tiny.fa -s 90)
# 77 is a valid sort code: reading goes on to the next option
vedo_cli_case(sort_77_accepted 1 tiny.fa -s 77 -X)

# Values read in part: the classic reading is kept, and a warning tells what it ignored or
# changed; the line is then read on (-v ends it)
vedo_cli_case(read_in_part_integer_exponent 0 -O 1e3 -v)
vedo_cli_case(read_in_part_integer_fraction 0 -r 1.5 -v)
vedo_cli_case(read_in_part_long_spelling 0 --Xdrop 30% -v)
vedo_cli_case(read_in_part_sort 0 -s 43x -v)
vedo_cli_case(read_in_part_matrix 0 -M 2q -v)
vedo_cli_case(read_in_part_real 0 -E 1e-5x -v)
vedo_cli_case(read_in_part_real_without_number 0 -e abc -v)
vedo_cli_case(read_in_part_gaps_third_value 0 -G -16,-4,7 -v)
vedo_cli_case(read_in_part_windows 0 -W 10,100z -v)
vedo_cli_case(read_in_part_lambda 0 -L 0.2,0.05x -v)
vedo_cli_case(read_in_part_cost_pieces 0 -C 5x,-4y -v)
# the reading is told before the signs the costs are given
vedo_cli_case(read_in_part_costs_and_signs 0 -C -5x,4 -v)
vedo_cli_case(read_in_part_pattern_joker 0 -p "###x###" -v)
# each other character once, in the order met; '_' is a joker and empty pieces are skipped
vedo_cli_case(read_in_part_pattern_jokers 0 -p "#x#*#,,#_#x" -v)
# a value holding a blank is shown in quotes
vedo_cli_case(read_in_part_value_with_blank 0 -X "12 34" -v)
# blanks after the number carry nothing: no warning
vedo_cli_case(read_in_part_trailing_blank 0 -X "12 " -v)
# a value refused is only refused
vedo_cli_case(read_in_part_refused 1 tiny.fa -s 19x)
# the warnings come first and the search runs with the values read
vedo_cli_case(read_in_part_search 0 tiny.fa --quiet -r 1.5)

# Cost lists
# 17 values
vedo_cli_case(costs_too_many 1 tiny.fa -C 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)
# 5 values
vedo_cli_case(costs_wrong_count 1 tiny.fa -C 1,2,3,4,5)
# an empty piece
vedo_cli_case(costs_empty_piece 1 tiny.fa -C 5,,-4)
# a piece without digits
vedo_cli_case(costs_bad_piece 1 tiny.fa -C 5,x)
# sign warnings are printed and reading goes on
vedo_cli_case(costs_warnings_do_not_stop 1 tiny.fa -C -2,3 -G 4,1 -X)

# Output file
# -o at the end of the line
vedo_cli_case(output_without_name 1 tiny.fa -o)
# -o in a directory that does not exist
vedo_cli_case(output_in_missing_directory 1 tiny.fa -o no_such_directory/results.txt)
# a refused option after -o leaves the earlier file as it was
vedo_cli_case_keeping(output_kept_on_bad_option 1 results.txt -o results.txt tiny.fa -X abc)
# a missing input file after -o leaves it as it was
vedo_cli_case_keeping(output_kept_on_missing_file 1 results.txt -o results.txt missing.fa)
# no input file at all: it is left as it was
vedo_cli_case_keeping(output_kept_without_file 1 results.txt -o results.txt)

# Seed patterns
# -p at the end of the line
vedo_cli_case(pattern_without_value 1 tiny.fa -p)
# a value with neither '#' nor '@'
vedo_cli_case(pattern_without_symbol 1 tiny.fa -p ---)
# a piece with neither '#' nor '@' has a weight of 0, although the whole value has a symbol; the
# help screen shows the refused set
vedo_cli_case(pattern_weight_zero 1 tiny.fa -p "##,--")
# 33 patterns, named by the option word as typed
vedo_cli_case(pattern_33_refused 1 tiny.fa --pattern
              "#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#")

# Elements and files
# an unknown option
vedo_cli_case(unknown_option 1 tiny.fa -Z)
# options are case-sensitive whole words
vedo_cli_case(unknown_long_option 1 tiny.fa --xdrop 30)
# there is no attached value form
vedo_cli_case(attached_value 1 tiny.fa -X30)
# a lone dash is standard input, which can be read for one file only
vedo_cli_case(dash_twice 1 - -)
# a third file name
vedo_cli_case(third_file 1 tiny.fa tiny.fa c.fa)
# a file that cannot be opened
vedo_cli_case(missing_file 1 missing.fa)
# each invalid character is warned of once, one that is not printable ASCII as an escape (the
# bytes themselves never reach the error stream); without a letter the file is empty
vedo_cli_case(control_bytes_escaped 1 control_bytes.fa)
# nothing at all
vedo_cli_case(no_file 1)
# options but no file; the help screen after the error shows the values read so far
vedo_cli_case(no_file_after_options 1 -X 30 -l)
# a name that does not fit the 16384-byte buffer
vedo_cli_case(file_name_too_long 1 @repeat:16384:n@)
# -o naming an input file is refused before anything is emptied
vedo_cli_case_keeping(output_same_as_input_refused 1 results.fa results.fa -o results.fa)

# Statistics
# no positive lambda for these costs: the advice is printed as plain lines, status 1
vedo_cli_case(lambda_cannot_be_computed 1 tiny.fa -C 5,-1,-1)

# --gapped-stats
# a switch: a value attached to it is refused
vedo_cli_case(gapped_stats_with_value 1 tiny.fa --gapped-stats=yes)
# it estimates lambda and K: -L, which gives them, is refused with it (in either order)
vedo_cli_case(gapped_stats_with_lambda 1 tiny.fa --gapped-stats -L 0.2,0.05)
vedo_cli_case(lambda_with_gapped_stats 1 -L 0.2,0.05 tiny.fa --gapped-stats)
# --train estimates the scores: -L, whose lambda and K would be those of other scores, is refused
# with it, and so is --chunks, where every job would train on its own chunks
vedo_cli_case(train_with_lambda 1 tiny.fa --train -L 0.2,0.05)
vedo_cli_case(train_with_chunks 1 --chunks 1-1 tiny.fa --train)

# --threads N: a whole number from 1 to 256, as "--threads N" or "--threads=N"
vedo_cli_case(threads_zero 1 tiny.fa --threads 0)
vedo_cli_case(threads_beyond_maximum 1 tiny.fa --threads=257)
vedo_cli_case(threads_trailing_text 1 tiny.fa --threads 4x)
vedo_cli_case(threads_without_value 1 tiny.fa --threads)
