# Helpers that give every folder of the tree the same shape:
#   project_library(<target> [SOURCES_DIR <dir>] [PUBLIC_INCLUDE <dir>...] [DEPS <target>...])
#     a static library of every .cpp directly in the current folder (or SOURCES_DIR);
#   project_tests(<target> [DEPS <target>...])
#     a GoogleTest executable of every .cpp in ./tests, each test registered with ctest.
# Sources are globbed with CONFIGURE_DEPENDS so that adding a file needs no edit here.

function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES_DIRS;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES_DIRS)
    set(ARG_SOURCES_DIRS ".")
  endif()
  set(sources)
  foreach(dir IN LISTS ARG_SOURCES_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()  # a folder whose code has not been written yet
  endif()
  add_library(${name} STATIC ${sources})
  foreach(inc IN LISTS ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC "${inc}")
  endforeach()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

function(project_tests name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;SCREEN_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} platform_testing GTest::gtest GTest::gmock GTest::gtest_main)
  # Each test runs in a process of its own: the platform keeps process-wide state
  # (handle table, message queues, the process log) that must start fresh. A test makes its own machine; one
  # that forgets lands in the build tree, never in the user's own default machine.
  set(environment "MACHINE_ROOT=${CMAKE_BINARY_DIR}/stray-test-machine")
  if(NOT ARG_SCREEN_SUITES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ENVIRONMENT "${environment}")
    return()
  endif()
  # Suites that drive headless Chromium through the machine's screen run a browser, the screen server and the
  # programs under test: each counts as two of ctest's parallel jobs, so a loaded run starts fewer of them at once.
  list(TRANSFORM ARG_SCREEN_SUITES APPEND ".*")
  list(JOIN ARG_SCREEN_SUITES ":" screen_filter)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${screen_filter}"
    PROPERTIES TIMEOUT 180 PROCESSORS 2 ENVIRONMENT "${environment}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${screen_filter}"
    PROPERTIES TIMEOUT 120 ENVIRONMENT "${environment}")
endfunction()
