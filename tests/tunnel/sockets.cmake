wpp_add_test(tst_tcptable SOURCES tst_tcptable.cpp LIBS wpp_sockets)
target_compile_definitions(tst_tcptable PRIVATE
    WPP_TCP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/tcp")
wpp_add_test(tst_sockettable SOURCES tst_sockettable.cpp LIBS wpp_sockets)
wpp_add_test(tst_localports SOURCES tst_localports.cpp LIBS wpp_sockets)
wpp_add_test(tst_frmsockets SOURCES tst_frmsockets.cpp faketcptable.h LIBS wpp_sockets)
