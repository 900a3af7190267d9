# Whether a started forward can be used, and what the user is told when not.
add_library(wpp_tunnelcheck STATIC tunnelcheck.cpp)
target_link_libraries(wpp_tunnelcheck PUBLIC wpp_sockets wpp_school wpp_ssh)
