# The TCP table window and the choice of the two local ports.
add_library(wpp_sockets STATIC
    sockettable.cpp
    localports.cpp
    frmsockets.cpp
)
target_include_directories(wpp_sockets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(wpp_sockets PUBLIC wpp_platform wpp_shell wpp_settings)
