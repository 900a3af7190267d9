# wpp_add_test(name LABEL unit|integration|e2e SOURCES a.cpp b.cpp LIBS lib... [TIMEOUT s])
# One QtTest executable per class or window, run offscreen by CTest. The tests share one
# precompiled header of the Qt modules they use.
# LABEL: unit (fast, no server or other process: `ctest -L unit` is the quick run),
# integration (starts servers or processes on this machine), e2e (the whole program).
# LABELS, the older spelling, is read the same.
function(wpp_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT;LABEL;LABELS" "SOURCES;LIBS" ${ARGN})
    if(T_LABELS)
        set(T_LABEL ${T_LABELS})
    endif()
    if(NOT T_LABEL MATCHES "^(unit|integration|e2e)$")
        message(FATAL_ERROR "test ${name}: LABEL unit, integration or e2e, not \"${T_LABEL}\"")
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test wpp_testsupport ${T_LIBS})
    target_precompile_headers(${name} REUSE_FROM wpp_testpch)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    # Under Wine the build machine's folders are reached through drive Z:.
    set(drive "")
    if(WIN32)
        set(drive "Z:")
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS ${T_LABEL}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;WPP_SOURCE_DIR=${drive}${PROJECT_SOURCE_DIR};WPP_BINARY_DIR=${drive}${PROJECT_BINARY_DIR}")
    if(WIN32)
        wpp_windows_deploy(${name} platforms/qoffscreen.dll)
    endif()
endfunction()

