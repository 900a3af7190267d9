wpp_add_test(tst_tunnelcheck SOURCES tst_tunnelcheck.cpp LIBS wpp_tunnelcheck Qt6::Network)
