# The installed package: the sources the suite is built from and
# NewAlarmIntake.cmake, found by find_package(NewAlarmIntake CONFIG). A host
# builds the suite from them with its own toolchain, cross builds included.
# Every path in the config is relative to the config file, so the installed
# tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NEW_ALARM_INTAKE_INSTALL_SOURCE_DIR ${CMAKE_INSTALL_DATADIR}/new_alarm_intake)
set(NEW_ALARM_INTAKE_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/NewAlarmIntake)

install(DIRECTORY include support testkit tests
        DESTINATION ${NEW_ALARM_INTAKE_INSTALL_SOURCE_DIR}
        FILES_MATCHING PATTERN "*.hpp" PATTERN "*.cpp" PATTERN "*.manifest")

configure_package_config_file(cmake/NewAlarmIntakeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/NewAlarmIntakeConfig.cmake
  INSTALL_DESTINATION ${NEW_ALARM_INTAKE_INSTALL_CMAKE_DIR}
  PATH_VARS NEW_ALARM_INTAKE_INSTALL_SOURCE_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NewAlarmIntakeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${PROJECT_BINARY_DIR}/NewAlarmIntakeConfig.cmake
  ${PROJECT_BINARY_DIR}/NewAlarmIntakeConfigVersion.cmake
  cmake/NewAlarmIntake.cmake
  cmake/NewAlarmIntakeDiscover.cmake
  cmake/NewAlarmIntakeFeatures.cmake
  DESTINATION ${NEW_ALARM_INTAKE_INSTALL_CMAKE_DIR})
