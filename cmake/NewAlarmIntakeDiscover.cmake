# How CTest learns the tests of an intake suite. A file that
# new_alarm_intake_add_suite() generates, and CTest reads before it runs any
# test (the folder's TEST_INCLUDE_FILES), includes this one and calls
# _new_alarm_intake_add_discovered_tests(): the built suite is asked for its
# tests with --list, through the cross-compiling emulator when the build has
# one, and each becomes the CTest test NAME.<test>. The list is kept in a
# file and asked for again whenever the suite, the generated file or this
# one is newer than it, so a test added to a source file reaches CTest with the
# next build. What every test gets is set each time CTest reads the file,
# so that a VOR_* variable of the environment ctest runs in reaches the
# tests instead of the build's default.
include_guard(GLOBAL)

# NAME: the suite; EXECUTABLE: its file; EMULATOR: the command it is run
# through, a list, empty for none; TESTS_FILE: where the list is kept;
# ENVIRONMENT: the ENVIRONMENT every test gets, a list of NAME=VALUE, each
# left out when the environment ctest runs in has NAME, so that a setting
# given to ctest wins over the build's; PROPERTIES: further test properties
# every test gets, as NAME VALUE pairs.
function(_new_alarm_intake_add_discovered_tests name executable emulator tests_file environment properties)
  if(NOT EXISTS "${executable}")
    # A test that fails naming the missing file, rather than none at all.
    add_test("${name}.NOT_BUILT" "${executable}")
    return()
  endif()
  if(NOT EXISTS "${tests_file}" OR "${executable}" IS_NEWER_THAN "${tests_file}"
     OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${tests_file}"
     OR "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${tests_file}")
    execute_process(COMMAND ${emulator} "${executable}" --list
      OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
    set(command ${emulator} "${executable}")
    list(JOIN command " " shown)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name}: cannot list the suite's tests: `${shown} --list` "
        "ended with ${status}:\n${errors}${listed}")
    endif()
    string(REPLACE "\r" "" listed "${listed}")
    string(REGEX MATCHALL "[^\n]+" lines "${listed}")
    set(script "# The tests `${shown} --list` gave; written by NewAlarmIntakeDiscover.cmake.\n")
    set(count 0)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^([^ ]+): test$")
        continue()
      endif()
      set(test "${name}.${CMAKE_MATCH_1}")
      string(APPEND script "add_test([==[${test}]==]")
      foreach(word IN LISTS emulator ITEMS "${executable}" --exact "${CMAKE_MATCH_1}")
        string(APPEND script " [==[${word}]==]")
      endforeach()
      string(APPEND script ")\nlist(APPEND discovered [==[${test}]==])\n")
      math(EXPR count "${count} + 1")
    endforeach()
    if(count EQUAL 0)
      message(FATAL_ERROR "${name}: `${shown} --list` listed no test:\n${listed}${errors}")
    endif()
    file(WRITE "${tests_file}" "${script}")
  endif()
  set(discovered)
  include("${tests_file}")
  if(NOT discovered)
    return()
  endif()

  set(kept_environment)
  foreach(entry IN LISTS environment)
    string(REGEX REPLACE "=.*" "" variable "${entry}")
    if(NOT DEFINED ENV{${variable}})
      list(APPEND kept_environment "${entry}")
    endif()
  endforeach()
  if(kept_environment)
    set_tests_properties(${discovered} PROPERTIES ENVIRONMENT "${kept_environment}")
  endif()
  set(pending "")
  foreach(item IN LISTS properties)
    if(pending STREQUAL "")
      set(pending "${item}")
    else()
      set_tests_properties(${discovered} PROPERTIES ${pending} "${item}")
      set(pending "")
    endif()
  endforeach()
endfunction()
