# The two SSH forwards and the procedures that open and stop them.
add_library(wpp_tunnel STATIC tunnels.cpp)
target_include_directories(wpp_tunnel PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(wpp_tunnel PUBLIC wpp_ssh wpp_shell)
