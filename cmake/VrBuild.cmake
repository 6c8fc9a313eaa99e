# Shared build settings and helper functions for every folder of the project.

set(VR_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(VR_WERROR)
  list(APPEND VR_WARNINGS -Werror)
  # GCC 12's flow-based buffer checks report false positives inside libstdc++'s
  # string and algorithm code at -O2 and above; they stay warnings there. Real
  # out-of-bounds accesses are caught by the sanitizer build's tests.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND VR_WARNINGS -Wno-error=restrict -Wno-error=array-bounds
         -Wno-error=stringop-overflow -Wno-error=stringop-overread)
  endif()
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${VR_WARNINGS}>")
add_compile_options("$<$<COMPILE_LANGUAGE:C>:-Wall;-Wextra>")

if(VR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizer tree's programs are linked at a fixed address: a position-
  # independent test program applies over a million relocations at every start,
  # and the suite starts well over a thousand of them. The release tree's
  # programs stay position-independent.
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

# Debug sections are compressed when programs are linked: a build tree of test
# programs takes a good deal less disk, and debuggers and symbolizers read them as they are.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" VR_LINKER_COMPRESSES_DEBUG)
if(VR_LINKER_COMPRESSES_DEBUG)
  add_link_options(LINKER:--compress-debug-sections=zlib)
endif()

# Fuzz builds (clang): every library carries the fuzzer's coverage so the
# targets see the branches of the code they reach.
if(VR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# vr_add_fuzz_target(NAME LIBS ...): a libFuzzer program from NAME.cpp in the
# calling folder (seeds in its corpus/ folder; ./build.sh fuzz runs them all).
function(vr_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY VR_FUZZ_TARGETS "${name}=${CMAKE_CURRENT_SOURCE_DIR}/corpus")
endfunction()

# Every program and test finds its companions (vrserver, vragent, tools) here.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# vr_add_subdirs(): adds every direct sub-folder that has a CMakeLists.txt, so a
# new library or tool folder needs no edit of its parent.
function(vr_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vr_add_test(NAME n SOURCES ... LIBS ... [LABELS unit|e2e|gui] [TIMEOUT s])
# A GoogleTest program registered with CTest one test per suite (see
# VrTestSuites.cmake): `ctest -R Suite` runs a suite; one case is run by the
# program itself with --gtest_filter. TIMEOUT is the limit of one case.
set(VR_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VrTestSuites.cmake)
function(vr_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads vr_test_one_run)
  # The cases of one program share its fixtures' loopback addresses and ports, so
  # they never run at the same time (RESOURCE_LOCK); different programs (own
  # address blocks) do. vr_test_one_run extends that to runs of the program from
  # other build trees on this machine.
  # COST: a fresh tree has no timings yet; the long scenarios (the larger time
  # limits) then start first, so none of them is left running alone at the end.
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_suites.cmake)
  list(JOIN T_LABELS "|" labels)
  add_custom_command(TARGET ${T_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROG=$<TARGET_FILE:${T_NAME}> -D OUT=${suites_file}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D LABELS=${labels} -D CASE_TIMEOUT=${T_TIMEOUT}
            -D LOCK=${T_NAME} "-D ENVIRONMENT=VR_BIN_DIR=${CMAKE_BINARY_DIR}/bin|VR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
            -P ${VR_TEST_SUITES_SCRIPT}
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test([==[${T_NAME}_NOT_BUILT]==] [==[${T_NAME}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
