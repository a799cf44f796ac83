# tarnwick_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                   [RESOURCES] [NO_GTEST_MAIN] [ENV <VAR=value...>] [TIMEOUT <seconds>])
#
# Builds one GoogleTest executable and registers it as one ctest test.  In the
# win64 tree ctest runs it under Wine through cmake/wine-run.sh (a fresh
# prefix per run, the stand-in installed, Xvfb when no display is set).
# RESOURCES links the program's resource script into the test, for tests that
# create the real main window.
function(tarnwick_add_test)
  cmake_parse_arguments(T "RESOURCES;NO_GTEST_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_RESOURCES AND EXISTS ${TARNWICK_RESOURCE_SCRIPT})
    target_sources(${T_NAME} PRIVATE ${TARNWICK_RESOURCE_SCRIPT})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest)
  if(NOT T_NO_GTEST_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  # Windows tests run against the stand-in Event Log service that the runner
  # installs into their prefix; build it before them so it is never stale.
  if(WIN32 AND TARGET tarnwick_wevtapi)
    add_dependencies(${T_NAME} tarnwick_wevtapi)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# tarnwick_add_tests_in_dir(LIBS <targets...> [RESOURCES] [ENV ...])
#
# Every *_test.cpp of the calling folder becomes its own test executable
# (named after the file), so several people can add test files to one folder
# without editing its CMakeLists.txt.
function(tarnwick_add_tests_in_dir)
  cmake_parse_arguments(D "RESOURCES" "" "LIBS;ENV" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(file ${tests})
    get_filename_component(stem ${file} NAME_WE)
    set(extra)
    if(D_RESOURCES)
      list(APPEND extra RESOURCES)
    endif()
    if(D_ENV)
      list(APPEND extra ENV ${D_ENV})
    endif()
    tarnwick_add_test(NAME ${stem} SOURCES ${file} LIBS ${D_LIBS} ${extra})
  endforeach()
endfunction()

# tarnwick_add_tsan_test(NAME <name> SOURCES <files...> [INCLUDES <dirs...>] [ENV <VAR=value...>])
#
# One GoogleTest executable built with ThreadSanitizer, GoogleTest compiled
# into it (the tree's AddressSanitizer cannot be combined with TSan, so the
# tree's sanitizer options are replaced, not added to), registered as one
# ctest test that TSan's exit code fails on any report.  Nothing is built
# when TARNWICK_TSAN_TESTS is off or the compiler has no TSan.
function(tarnwick_add_tsan_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;INCLUDES;ENV" ${ARGN})
  if(NOT TARNWICK_TSAN_TESTS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang|GNU")
    return()
  endif()
  find_package(Threads REQUIRED)
  set(gtest_src /usr/src/googletest/googletest)
  add_executable(${T_NAME} ${T_SOURCES} ${gtest_src}/src/gtest-all.cc ${gtest_src}/src/gtest_main.cc)
  target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES} ${gtest_src}/include ${gtest_src})
  set_property(TARGET ${T_NAME} PROPERTY COMPILE_OPTIONS -Wall -Wextra -fsanitize=thread -fno-omit-frame-pointer)
  set_property(TARGET ${T_NAME} PROPERTY LINK_OPTIONS -fsanitize=thread)
  target_link_libraries(${T_NAME} PRIVATE Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env ${T_ENV} "TSAN_OPTIONS=halt_on_error=1 exitcode=66 second_deadlock_stack=1")
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600 ENVIRONMENT "${env}")
endfunction()
