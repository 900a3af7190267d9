# The SSH forwards, against OpenSSH's sshd in a private network namespace (as root).
add_library(wpp_sshtestsupport STATIC sshtestsupport.cpp)
target_link_libraries(wpp_sshtestsupport PUBLIC Qt6::Core Qt6::Test)
target_include_directories(wpp_sshtestsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(wpp_sshtestsupport PRIVATE
    WPP_NETNS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/netns.sh")

wpp_add_test(tst_sshtunnel SOURCES tst_sshtunnel.cpp LIBS wpp_ssh wpp_sshtestsupport TIMEOUT 600)
wpp_add_test(tst_tunnels SOURCES tst_tunnels.cpp
    LIBS wpp_tunnel wpp_sshtestsupport Qt6::Network TIMEOUT 600)

# The same component against the test school's own SSH server.
if(TARGET school-sshd)
    wpp_add_test(tst_sshtunnel_school SOURCES tst_sshtunnel_school.cpp
        LIBS wpp_ssh wpp_sshtestsupport TIMEOUT 600)
    target_compile_definitions(tst_sshtunnel_school PRIVATE
        WPP_SCHOOL_SSHD="$<TARGET_FILE:school-sshd>")
    add_dependencies(tst_sshtunnel_school school-sshd)
endif()
