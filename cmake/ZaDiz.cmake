# zadiz_library(name SOURCES ... [DEPS ...])  - one component library, headers included as "folder/File.h"
function(zadiz_library name)
  cmake_parse_arguments(ZL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ZL_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ZL_DEPS} Threads::Threads)
endfunction()

# zadiz_test(name SOURCES ... [DEPS ...]) - a GoogleTest executable registered with ctest
function(zadiz_test name)
  cmake_parse_arguments(ZT "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ZT_TIMEOUT)
    set(ZT_TIMEOUT 120)
  endif()
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE ZADIZ_BINARY_DIR="${PROJECT_BINARY_DIR}" ZADIZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ZT_TIMEOUT})
endfunction()
