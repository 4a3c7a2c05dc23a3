# The intake suite as a building block of another build: the libraries it
# stands on, compiled once however many suites a build adds,
# new_alarm_intake_add_suite(), which builds a suite against a CLI, with the
# tests of the caller's own files, and adds its tests to CTest, and
# new_alarm_intake_suite_executable(), which only builds it. Used as it is by
# this project's own build, by a project that adds this one with
# add_subdirectory or FetchContent, and by the installed package. It sets no flags on anything but its own targets.
include_guard(GLOBAL)

if(NOT DEFINED NEW_ALARM_INTAKE_SOURCE_DIR)
  message(FATAL_ERROR "NewAlarmIntake.cmake: set NEW_ALARM_INTAKE_SOURCE_DIR to the folder holding support/, testkit/ and tests/ first")
endif()
# Functions run in their caller's scope, so the folder is kept where any
# caller sees it.
set_property(GLOBAL PROPERTY NEW_ALARM_INTAKE_SOURCE_DIR "${NEW_ALARM_INTAKE_SOURCE_DIR}")
# The suffix of the files only one kind of system compiles, as in
# spawn_posix.cpp and spawn_win32.cpp: win32 or posix, kept the same way;
# read into a variable of the same name wherever it is needed.
if(WIN32)
  set_property(GLOBAL PROPERTY NEW_ALARM_INTAKE_PLATFORM win32)
else()
  set_property(GLOBAL PROPERTY NEW_ALARM_INTAKE_PLATFORM posix)
endif()

# Read by CTest, through the file each suite generates, to find the tests.
set_property(GLOBAL PROPERTY NEW_ALARM_INTAKE_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/NewAlarmIntakeDiscover.cmake")

include(${CMAKE_CURRENT_LIST_DIR}/NewAlarmIntakeFeatures.cmake)

# The settings of the suite's CTest tests, each a default that the same
# VOR_* variable in the environment ctest runs in overrides.
set(NEW_ALARM_INTAKE_VOR_TIMEOUT "300" CACHE STRING
  "Seconds one vor run may take in the intake suite's CTest tests before it is ended and the test fails; none: no limit; empty: 300")
set(NEW_ALARM_INTAKE_VOR_OUTPUT_GRACE "" CACHE STRING
  "Seconds the intake suite's CTest tests keep reading vor's output after vor exited, before what holds it is ended; empty: 1")
set(NEW_ALARM_INTAKE_VOR_LEFTOVERS "" CACHE STRING
  "warn or fail: what a process vor leaves running does to the intake suite's CTest tests (it is ended either way); empty: warn")
set_property(CACHE NEW_ALARM_INTAKE_VOR_LEFTOVERS PROPERTY STRINGS "" warn fail)
set(NEW_ALARM_INTAKE_VOR_TARGET_RUNNER "" CACHE STRING
  "The command the intake suite's CTest tests start vor through, split at spaces; empty: the build's CMAKE_CROSSCOMPILING_EMULATOR in a cross build, else none; none: none")

# A VOR_TIMEOUT the suite's CTest tests run with when the build names none.
set(_new_alarm_intake_default_timeout 300)

# What every target of this project gets: C++20 and, on Windows, <windows.h>
# without min/max macros. Warnings and sanitizers only when this project
# builds itself (NEW_ALARM_INTAKE_WARNINGS, NEW_ALARM_INTAKE_SANITIZER_OPTIONS).
function(new_alarm_intake_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
  if(MSVC)
    # Sources and narrow literals are UTF-8 on every code page, and
    # std::getenv is used as the standard has it, not as _dupenv_s.
    target_compile_options(${target} PRIVATE /utf-8)
    target_compile_definitions(${target} PRIVATE _CRT_SECURE_NO_WARNINGS)
  endif()
  # CMake's own Release flags ask GCC and clang for -O3. These programs wait
  # on other processes and on the kernel, and their hot loops are system
  # calls and memcpy: what -O2 and -O3 add to -O1 buys nothing measurable
  # there and costs over a third of the suite's build, so they take -O1, the
  # level that optimises without what takes long to compile. A level the
  # build names itself, in its Release flags or in CMAKE_CXX_FLAGS, is kept:
  # -O1 would come after it and win.
  if(CMAKE_CXX_FLAGS_RELEASE STREQUAL "-O3 -DNDEBUG" AND NOT CMAKE_CXX_FLAGS MATCHES "(^| )-O"
     AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  endif()
  if(NEW_ALARM_INTAKE_WARNINGS)
    target_compile_options(${target} PRIVATE ${NEW_ALARM_INTAKE_WARNINGS})
  endif()
  if(NEW_ALARM_INTAKE_SANITIZER_OPTIONS)
    target_compile_options(${target} PRIVATE ${NEW_ALARM_INTAKE_SANITIZER_OPTIONS})
    target_link_options(${target} PRIVATE ${NEW_ALARM_INTAKE_SANITIZER_OPTIONS})
  endif()
endfunction()

# Each of the suite's targets compiles as one translation unit, unless
# NEW_ALARM_INTAKE_UNITY_BUILD is set and false: most of what a file costs to
# compile is the standard headers it shares with its neighbours, and the
# templates they instantiate alike, so a clean build, which is what a host's
# pipeline makes, costs a fraction. Every file still compiles alone, as a
# build with it OFF checks.
function(_new_alarm_intake_unity_build target)
  if(NOT DEFINED NEW_ALARM_INTAKE_UNITY_BUILD OR NEW_ALARM_INTAKE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# The libraries every suite of the build links, made once, in the directory
# that first asks for them: support, testkit and new_alarm_intake_tests,
# which holds the interface tests are written with
# (include/new_alarm_intake/intake.hpp), how the CLI is found and run, and
# the suite's own three tests. The last is an object library: nothing calls
# into the file of the three tests, which hands them to the suite as the
# program starts, and a static library would leave it out.
function(_new_alarm_intake_libraries)
  if(TARGET new_alarm_intake_support)
    return()
  endif()
  get_property(root GLOBAL PROPERTY NEW_ALARM_INTAKE_SOURCE_DIR)
  # Imported targets belong to the folder that finds them: this one.
  find_package(Threads REQUIRED)
  get_property(NEW_ALARM_INTAKE_PLATFORM GLOBAL PROPERTY NEW_ALARM_INTAKE_PLATFORM)

  add_library(new_alarm_intake_support STATIC EXCLUDE_FROM_ALL
    ${root}/support/bytes.cpp
    ${root}/support/command.cpp
    ${root}/support/directories.cpp
    ${root}/support/environment.cpp
    ${root}/support/errors.cpp
    ${root}/support/exit_status.cpp
    ${root}/support/files.cpp
    ${root}/support/locate.cpp
    ${root}/support/posix_args.cpp
    ${root}/support/program_format.cpp
    ${root}/support/temp_dir.cpp
    ${root}/support/utf8.cpp
    ${root}/support/pages_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/support/files_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/support/spawn_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/support/directories_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/support/errors_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/support/this_process_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/support/worker_thread_${NEW_ALARM_INTAKE_PLATFORM}.cpp
  )
  # Windows' own rules for command lines, names, devices, environment blocks,
  # messages and paths: pure, so that every system builds and tests them,
  # but only a Windows suite stands on them.
  add_library(new_alarm_intake_windows_rules STATIC EXCLUDE_FROM_ALL
    ${root}/support/windows_args.cpp
    ${root}/support/windows_case.cpp
    ${root}/support/windows_devices.cpp
    ${root}/support/windows_environment.cpp
    ${root}/support/windows_message.cpp
    ${root}/support/windows_path.cpp
  )
  if(WIN32)
    target_sources(new_alarm_intake_support PRIVATE ${root}/support/win32.cpp)
    target_link_libraries(new_alarm_intake_support PUBLIC new_alarm_intake_windows_rules)
  else()
    target_sources(new_alarm_intake_support PRIVATE ${root}/support/pipes_posix.cpp)
  endif()

  add_library(new_alarm_intake_testkit STATIC EXCLUDE_FROM_ALL
    ${root}/testkit/broken_pipe_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/testkit/capture.cpp
    ${root}/testkit/interrupt_state.cpp
    ${root}/testkit/interrupt_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/testkit/junit.cpp
    ${root}/testkit/options.cpp
    ${root}/testkit/processors.cpp
    ${root}/testkit/processors_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/testkit/report.cpp
    ${root}/testkit/rerun.cpp
    ${root}/testkit/runner.cpp
    ${root}/testkit/terminal_${NEW_ALARM_INTAKE_PLATFORM}.cpp
    ${root}/testkit/testkit.cpp
    ${root}/testkit/thread_name_${NEW_ALARM_INTAKE_PLATFORM}.cpp
  )

  foreach(library support testkit windows_rules)
    set(target new_alarm_intake_${library})
    new_alarm_intake_target_defaults(${target})
    _new_alarm_intake_unity_build(${target})
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC Threads::Threads)
    add_library(NewAlarmIntake::${library} ALIAS ${target})
  endforeach()
  # The runner stands on support, as the suite does.
  target_link_libraries(new_alarm_intake_testkit PUBLIC new_alarm_intake_support)
  _new_alarm_intake_atomic_library(atomic_library)
  target_link_libraries(new_alarm_intake_support PUBLIC ${atomic_library})
  _new_alarm_intake_posix_features(features)
  if("SUPPORT_HAVE_TREE_START=1" IN_LIST features)
    target_sources(new_alarm_intake_support PRIVATE ${root}/support/keeper_linux.cpp ${root}/support/shepherd_linux.cpp
      ${root}/support/spawn_linux.cpp ${root}/support/tree_linux.cpp)
  else()
    target_sources(new_alarm_intake_support PRIVATE ${root}/support/keeper_none.cpp)
  endif()
  target_compile_definitions(new_alarm_intake_support PRIVATE ${features})
  target_compile_definitions(new_alarm_intake_testkit PRIVATE ${features})
  # For tests that check what only some of them make possible.
  set_property(GLOBAL PROPERTY NEW_ALARM_INTAKE_POSIX_FEATURES "${features}")

  add_library(new_alarm_intake_tests OBJECT EXCLUDE_FROM_ALL
    ${root}/tests/cli_under_test.cpp
    ${root}/tests/intake.cpp
    ${root}/tests/new_alarm_intake.cpp
    ${root}/tests/suite.cpp
  )
  new_alarm_intake_target_defaults(new_alarm_intake_tests)
  _new_alarm_intake_unity_build(new_alarm_intake_tests)
  target_compile_features(new_alarm_intake_tests PUBLIC cxx_std_20)
  target_include_directories(new_alarm_intake_tests PUBLIC ${root}/include ${root})
  # Compiled as one unit, the tests' library takes the sources of support and
  # testkit into it, so that what they share is compiled once; unless this
  # build links those libraries into other programs too
  # (NEW_ALARM_INTAKE_SUITE_LINKS_LIBRARIES), which would then compile them
  # twice.
  get_target_property(unity new_alarm_intake_tests UNITY_BUILD)
  if(unity AND NOT NEW_ALARM_INTAKE_SUITE_LINKS_LIBRARIES)
    set(libraries support testkit)
    if(WIN32)
      list(APPEND libraries windows_rules)
    endif()
    foreach(library IN LISTS libraries)
      get_target_property(sources new_alarm_intake_${library} SOURCES)
      target_sources(new_alarm_intake_tests PRIVATE ${sources})
    endforeach()
    target_compile_definitions(new_alarm_intake_tests PRIVATE ${features})
    target_link_libraries(new_alarm_intake_tests PUBLIC Threads::Threads ${atomic_library})
  else()
    target_link_libraries(new_alarm_intake_tests PUBLIC new_alarm_intake_testkit new_alarm_intake_support)
  endif()
  add_library(NewAlarmIntake::tests ALIAS new_alarm_intake_tests)
endfunction()

# new_alarm_intake_suite_executable(<name> <build_path> <run_path> [<test_source>...])
#
# Builds the suite executable NAME and adds no CTest test: the part of
# new_alarm_intake_add_suite() for a build that wants the suite against a CLI
# path of its own choosing. BUILD_PATH is the CLI's path as the sandbox
# homes' settings file names it; RUN_PATH, when not empty, is the CLI the
# suite runs unless VOR_EXE says otherwise. Both are a C string literal's
# contents. Each TEST_SOURCE, a file of tests written against
# new_alarm_intake/intake.hpp, compiles into this suite alone, as C++20.
function(new_alarm_intake_suite_executable name build_path run_path)
  # A language is enabled for the folder that enables it and those below:
  # with add_subdirectory or FetchContent the suite's own project() enables
  # C++ for its folder alone, and a C-only host would meet errors about C++
  # features instead of this.
  if(NOT CMAKE_CXX_COMPILER_LOADED)
    message(FATAL_ERROR "The intake suite is C++: add CXX to the LANGUAGES of the project that adds it "
      "(its project() call, or enable_language(CXX) before new_alarm_intake_add_suite in ${CMAKE_CURRENT_SOURCE_DIR})")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  _new_alarm_intake_libraries()
  get_property(root GLOBAL PROPERTY NEW_ALARM_INTAKE_SOURCE_DIR)
  # main.cpp is all of the suite's own that a suite compiles: it carries
  # the paths of this suite's CLI. Each file of tests compiles alone.
  add_executable(${name} ${root}/tests/main.cpp ${ARGN})
  new_alarm_intake_target_defaults(${name})
  # The manifest says the suite takes paths beyond MAX_PATH characters, which
  # Windows then allows where long paths are enabled. MSVC's linker merges a
  # .manifest source into its own; with another toolchain it goes in as a
  # resource, when the build has enabled the RC language, compiled apart so
  # that the suite's definitions (a path with quotes, say) stay out of it.
  if(MSVC)
    target_sources(${name} PRIVATE ${root}/tests/new_alarm_intake.manifest)
  elseif(WIN32 AND RC IN_LIST languages)
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${name}_manifest.rc)
    # 1 is the program's own manifest, 24 RT_MANIFEST.
    file(CONFIGURE OUTPUT ${resource} CONTENT "1 24 \"${root}/tests/new_alarm_intake.manifest\"\n" @ONLY)
    add_library(${name}_manifest OBJECT ${resource})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_manifest>)
  endif()
  # For main.cpp, which hands them to the rest.
  target_compile_definitions(${name} PRIVATE "VOR_BUILD_PATH=\"${build_path}\"")
  if(NOT run_path STREQUAL "")
    target_compile_definitions(${name} PRIVATE "VOR_RUN_PATH=\"${run_path}\"")
  endif()
  target_link_libraries(${name} PRIVATE new_alarm_intake_tests)
endfunction()

# new_alarm_intake_add_suite(VOR_TARGET <target> | VOR_EXECUTABLE <file> [NAME <name>]
#                            [TESTS <source>...])
#
# Builds the intake suite NAME (default new_alarm_intake) against the CLI:
# a target of this build (built first, its file named in the sandbox homes'
# settings and run by the tests) or an existing executable file (relative to
# the current source folder). The suite holds its own three tests and those
# of each TESTS file (relative to the current source folder), which
# registers them where they are written (see
# include/new_alarm_intake/intake.hpp). Each test the built suite lists is
# the CTest test NAME.<test>, found when CTest runs, through the build's
# cross-compiling emulator if it has one, and runs with VOR_TIMEOUT,
# VOR_OUTPUT_GRACE, VOR_LEFTOVERS and VOR_TARGET_RUNNER as the
# NEW_ALARM_INTAKE_VOR_* settings say (checked here: a bad one stops the
# configure step), unless the environment ctest runs in sets them.
function(new_alarm_intake_add_suite)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "VOR_TARGET;VOR_EXECUTABLE;NAME" "TESTS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "new_alarm_intake_add_suite: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME new_alarm_intake)
  endif()
  if(DEFINED ARG_VOR_TARGET AND DEFINED ARG_VOR_EXECUTABLE)
    message(FATAL_ERROR "new_alarm_intake_add_suite: give VOR_TARGET or VOR_EXECUTABLE, not both")
  elseif(DEFINED ARG_VOR_TARGET)
    if(NOT TARGET ${ARG_VOR_TARGET})
      message(FATAL_ERROR "new_alarm_intake_add_suite: VOR_TARGET ${ARG_VOR_TARGET} is not a target of this build")
    endif()
    set(cli "$<TARGET_FILE:${ARG_VOR_TARGET}>")
  elseif(DEFINED ARG_VOR_EXECUTABLE)
    get_filename_component(cli "${ARG_VOR_EXECUTABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${cli}" OR IS_DIRECTORY "${cli}")
      message(FATAL_ERROR "VOR_EXECUTABLE names no file: ${cli}")
    endif()
    # Into a C string literal.
    string(REPLACE "\\" "\\\\" cli "${cli}")
    string(REPLACE "\"" "\\\"" cli "${cli}")
  else()
    message(FATAL_ERROR "new_alarm_intake_add_suite: name the CLI with VOR_TARGET <target> or VOR_EXECUTABLE <file>")
  endif()

  _new_alarm_intake_check_settings()
  # enable_testing() sets CMAKE_TESTING_ENABLED in its folder and those below;
  # without it add_test() is kept from CTest without a word. Looked at once
  # the folder is read, as a call later in it counts too.
  cmake_language(DEFER CALL _new_alarm_intake_warn_untested)
  new_alarm_intake_suite_executable(${ARG_NAME} "${cli}" "${cli}" ${ARG_TESTS})
  if(DEFINED ARG_VOR_TARGET)
    get_target_property(imported ${ARG_VOR_TARGET} IMPORTED)
    if(NOT imported)
      add_dependencies(${ARG_NAME} ${ARG_VOR_TARGET})
    endif()
  endif()
  # add_subdirectory(new_alarm_intake) gives a build folder of the suite's
  # name where the suite would go; the suite then goes into it.
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(output_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  else()
    set(output_dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(IS_DIRECTORY "${output_dir}/${ARG_NAME}")
    set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${output_dir}/${ARG_NAME}")
  endif()

  # The command the suite itself is started through in a cross build.
  set(emulator)
  if(CMAKE_CROSSCOMPILING)
    get_target_property(emulator ${ARG_NAME} CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
      set(emulator)
    endif()
  endif()

  # What every CTest test of the suite gets, kept here alone: the
  # environment it runs in, each variable a default that the environment
  # ctest runs in overrides, and other test properties as NAME VALUE pairs.
  set(test_environment)
  set(timeout "${NEW_ALARM_INTAKE_VOR_TIMEOUT}")
  if(timeout STREQUAL "")
    set(timeout ${_new_alarm_intake_default_timeout})
  elseif(timeout STREQUAL "none")
    # Empty: no limit, as the suite reads it.
    set(timeout "")
  endif()
  list(APPEND test_environment "VOR_TIMEOUT=${timeout}")
  if(NOT NEW_ALARM_INTAKE_VOR_OUTPUT_GRACE STREQUAL "")
    list(APPEND test_environment "VOR_OUTPUT_GRACE=${NEW_ALARM_INTAKE_VOR_OUTPUT_GRACE}")
  endif()
  if(NOT NEW_ALARM_INTAKE_VOR_LEFTOVERS STREQUAL "")
    list(APPEND test_environment "VOR_LEFTOVERS=${NEW_ALARM_INTAKE_VOR_LEFTOVERS}")
  endif()
  # vor is built for the machine the suite is: started through the same
  # emulator, unless the build names another runner or none. A Windows
  # suite under Wine is no such case: Wine starts the Windows programs that
  # its programs start, and a Linux emulator's path means nothing there.
  if(NEW_ALARM_INTAKE_VOR_TARGET_RUNNER STREQUAL "none")
    list(APPEND test_environment "VOR_TARGET_RUNNER=")
  elseif(NOT NEW_ALARM_INTAKE_VOR_TARGET_RUNNER STREQUAL "")
    list(APPEND test_environment "VOR_TARGET_RUNNER=${NEW_ALARM_INTAKE_VOR_TARGET_RUNNER}")
  elseif(emulator AND NOT WIN32)
    list(JOIN emulator " " runner)
    list(APPEND test_environment "VOR_TARGET_RUNNER=${runner}")
  endif()
  set(test_properties)
  _new_alarm_intake_discover_tests(${ARG_NAME} "${emulator}" "${test_environment}" "${test_properties}")
endfunction()

# Stops the configure step, naming the variable, when a setting of the
# suite's CTest tests is one the suite would refuse at every test.
function(_new_alarm_intake_check_settings)
  set(number "^([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$")
  set(value "${NEW_ALARM_INTAKE_VOR_TIMEOUT}")
  if(NOT value STREQUAL "" AND NOT value STREQUAL "none"
     AND (NOT value MATCHES "${number}" OR NOT value GREATER 0 OR value GREATER 1000000))
    message(FATAL_ERROR "NEW_ALARM_INTAKE_VOR_TIMEOUT must be a number of seconds above 0 and at most 1000000, "
      "or none for no limit, got \"${value}\"")
  endif()
  set(value "${NEW_ALARM_INTAKE_VOR_OUTPUT_GRACE}")
  if(NOT value STREQUAL "" AND (NOT value MATCHES "${number}" OR value GREATER 3600))
    message(FATAL_ERROR "NEW_ALARM_INTAKE_VOR_OUTPUT_GRACE must be a number of seconds from 0 to 3600, "
      "got \"${value}\"")
  endif()
  set(value "${NEW_ALARM_INTAKE_VOR_LEFTOVERS}")
  if(NOT value MATCHES "^(|warn|fail)$")
    message(FATAL_ERROR "NEW_ALARM_INTAKE_VOR_LEFTOVERS must be warn or fail, got \"${value}\"")
  endif()
  set(value "${NEW_ALARM_INTAKE_VOR_TARGET_RUNNER}")
  if(NOT value STREQUAL "" AND NOT value STREQUAL "none")
    # The suite splits it at spaces and looks a bare first word up on PATH.
    string(REGEX REPLACE " .*" "" program "${value}")
    if(program MATCHES "[/\\\\]")
      if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
        message(FATAL_ERROR "NEW_ALARM_INTAKE_VOR_TARGET_RUNNER names \"${value}\", whose program ${program} "
          "is no file")
      endif()
    else()
      find_program(_new_alarm_intake_runner_program "${program}" NO_CACHE)
      if(NOT _new_alarm_intake_runner_program)
        message(FATAL_ERROR "NEW_ALARM_INTAKE_VOR_TARGET_RUNNER names \"${value}\", whose program ${program} "
          "is not on PATH")
      endif()
    endif()
  endif()
endfunction()

# The warning of new_alarm_intake_add_suite in a folder where testing is
# not enabled; run when the folder has been read.
function(_new_alarm_intake_warn_untested)
  if(NOT CMAKE_TESTING_ENABLED)
    message(WARNING "new_alarm_intake_add_suite: testing is not enabled in ${CMAKE_CURRENT_SOURCE_DIR}, "
      "so ctest will not run the suite's tests: call enable_testing() (or include(CTest)) "
      "in this folder or one above it")
  endif()
endfunction()

# Has CTest ask the suite TARGET, started through EMULATOR (a list, empty
# for none), for its tests before it runs any (see
# NewAlarmIntakeDiscover.cmake), each given ENVIRONMENT and PROPERTIES:
# found from the executable, the tests of CTest cannot drift from the suite's.
function(_new_alarm_intake_discover_tests target emulator environment properties)
  get_property(script GLOBAL PROPERTY NEW_ALARM_INTAKE_DISCOVER_SCRIPT)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest")
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(variant "-$<CONFIG>")
  else()
    set(variant "")
  endif()
  set(content "include([==[${script}]==])
_new_alarm_intake_add_discovered_tests([==[${target}]==] [==[$<TARGET_FILE:${target}>]==] [==[${emulator}]==]
  [==[${base}_tests${variant}.cmake]==] [==[${environment}]==] [==[${properties}]==])
")
  file(GENERATE OUTPUT "${base}_include${variant}.cmake" CONTENT "${content}")
  if(multi_config)
    # CTest names the configuration it runs (-C); without one there is
    # nothing to run, and the test that says so names the file.
    file(WRITE "${base}_include.cmake" "set(config_file \"${base}_include-\${CTEST_CONFIGURATION_TYPE}.cmake\")
if(EXISTS \"\${config_file}\")
  include(\"\${config_file}\")
else()
  add_test([==[${target}.NOT_BUILT]==] \"\${config_file}\")
endif()
")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
