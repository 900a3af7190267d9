# Runs the build's vendor option check for a table of options and compares its verdict.
#   cmake -DWPP_SOURCE_DIR=<source> -P tst_vendoroptions.cmake
cmake_minimum_required(VERSION 3.25)
set(key "elkxo3ipBhmx9gUPWxHSZiABVl1c2D2bqySeSR8ou/8=")
set(cases
    "accepted|no vendor, no key|-DWPP_VENDOR_URL=|-DWPP_VENDOR_KEY="
    "refused|vendor address without key|-DWPP_VENDOR_URL=https://updates.example.org|-DWPP_VENDOR_KEY="
    "accepted|vendor address with key|-DWPP_VENDOR_URL=https://updates.example.org|-DWPP_VENDOR_KEY=${key}"
    "accepted|key alone|-DWPP_VENDOR_URL=|-DWPP_VENDOR_KEY=${key}"
    "refused|key too short|-DWPP_VENDOR_URL=https://updates.example.org|-DWPP_VENDOR_KEY=abc="
    "refused|key too long|-DWPP_VENDOR_URL=|-DWPP_VENDOR_KEY=${key}A")
set(failures 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(POP_FRONT fields expected name)
    execute_process(COMMAND ${CMAKE_COMMAND} ${fields} -P ${WPP_SOURCE_DIR}/cmake/WppVendor.cmake
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(result EQUAL 0)
        set(verdict accepted)
    else()
        set(verdict refused)
    endif()
    if(NOT verdict STREQUAL expected)
        message(SEND_ERROR "${name}: ${verdict}, expected ${expected}\n${error}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
