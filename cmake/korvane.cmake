# One library target per source folder. Files ending in _windows.cpp build only
# for Windows, files ending in _posix.cpp only elsewhere.
function(korvane_platform_filter out)
  set(kept)
  foreach(f IN LISTS ARGN)
    if(WIN32 AND f MATCHES "_posix(_test)?\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "_windows(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Every file matching <pattern> in the given folders of the current one ("."
# for itself); a folder with a CMakeLists.txt of its own is never listed.
function(korvane_glob out pattern)
  set(found)
  foreach(folder IN LISTS ARGN)
    file(GLOB in CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${pattern})
    list(APPEND found ${in})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# korvane_library(<name> [DEPS targets...]) — every .cpp of the current folder.
function(korvane_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  korvane_glob(sources "*.cpp" .)
  korvane_platform_filter(sources ${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# korvane_tests(<name> [FOLDERS folders...] [DEPS targets...] [TIMEOUT s]
# [LABELS labels...]) — one test program from every *_test.cpp of the current
# folder, or of the folders named. Natively each test
# case is a ctest entry; under Wine the whole program is one entry (a Wine
# start per case is slow). The label "slow" keeps a program out of the linux
# test preset; tools/test runs it all the same.
function(korvane_tests name)
  cmake_parse_arguments(A "" "TIMEOUT" "DEPS;LABELS;FOLDERS" ${ARGN})
  if(NOT A_FOLDERS)
    set(A_FOLDERS .)
  endif()
  korvane_glob(sources "*_test.cpp" ${A_FOLDERS})
  korvane_platform_filter(sources ${sources})
  if(NOT sources)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} korvane_testlib GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
  endif()
endfunction()
