# Runs the Windows test program TEST through EMULATOR on a pseudo-terminal
# made by SCRIPT (script(1)), where Wine gives a program a console, with
# CONSOLE_REQUIRED=1 so that a test without a console fails. On a terminal
# the program's output is the terminal's, so the verdict comes from the
# GoogleTest report written to XML.
file(REMOVE "${XML}")
# Named relative to the working folder: GoogleTest on Windows takes a Linux
# absolute path for a relative one.
get_filename_component(xml_dir "${XML}" DIRECTORY)
get_filename_component(xml_name "${XML}" NAME)
set(ENV{CONSOLE_REQUIRED} 1)
# Standard input from /dev/null: script(1) given none at all ends at once,
# without running anything, and with status 0.
execute_process(
  COMMAND "${SCRIPT}" -qec "\"${EMULATOR}\" \"${TEST}\" --gtest_output=xml:${xml_name}" /dev/null
  WORKING_DIRECTORY "${xml_dir}"
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE status)
if(NOT EXISTS "${XML}")
  message(FATAL_ERROR "${TEST} wrote no report on the terminal (status ${status}):\n${output}")
endif()
file(READ "${XML}" report)
if(NOT status EQUAL 0 OR NOT report MATCHES "<testsuites tests=\"[1-9]" OR NOT report MATCHES " failures=\"0\""
   OR NOT report MATCHES " errors=\"0\"")
  message(FATAL_ERROR "${TEST} failed on the terminal (status ${status}):\n${report}")
endif()
message(STATUS "${TEST} passed on a terminal:\n${report}")
