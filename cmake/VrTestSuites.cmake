# Run at build time, after a test program is linked: lists its cases and writes
# a CTest file with one test per GoogleTest suite (--gtest_filter=Suite.*).
#
# The cases of one program never run at the same time anyway (they share its
# loopback addresses), so one process per suite loses no parallelism, and it
# saves a program start per case: a sanitizer test program takes about half a
# second of a core to start and end, over a thousand times in the suite.
#
# Inputs (-D): PROG, OUT, WORKDIR, CASE_TIMEOUT (seconds per case), LOCK;
# LABELS and ENVIRONMENT (lists, ';' passed as '|').
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${PROG}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROG} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

string(REPLACE "|" ";" environment "${ENVIRONMENT}")
string(REPLACE "|" ";" labels "${LABELS}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  # A suite is "Name." at the line's start (a comment may follow: typed and
  # parameterised suites); its cases are indented beneath it.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(text "# Written by VrTestSuites.cmake from ${PROG} --gtest_list_tests\n")
foreach(suite IN LISTS suites)
  # A suite may take as long as its cases' limits together, up to 15 minutes
  # (never less than one case's limit), so one that hangs still ends the run.
  math(EXPR timeout "${CASE_TIMEOUT} * ${count_${suite}}")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  if(timeout LESS CASE_TIMEOUT)
    set(timeout ${CASE_TIMEOUT})
  endif()
  string(APPEND text
    "add_test([==[${suite}]==] [==[${PROG}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " LABELS [==[${labels}]==] TIMEOUT ${timeout} COST ${timeout} RESOURCE_LOCK [==[${LOCK}]==]"
    " ENVIRONMENT [==[${environment}]==])\n")
endforeach()
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
