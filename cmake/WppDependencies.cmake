# The libraries the program finds outside Qt, and one name for each that does not depend on
# the system: wpp::libssh (libssh 0.10) and wpp::keychain (the system's password store).
# Linux: libssh through pkg-config and QtKeychain. Windows: the prefix's libssh CMake package
# and the credential store of Windows (wincred, in advapi32).
add_library(wpp::libssh INTERFACE IMPORTED)
add_library(wpp::keychain INTERFACE IMPORTED)
if(WIN32)
    find_package(libssh 0.10 REQUIRED CONFIG)
    set_target_properties(wpp::libssh PROPERTIES INTERFACE_LINK_LIBRARIES ssh)
    set_target_properties(wpp::keychain PROPERTIES INTERFACE_LINK_LIBRARIES advapi32)
else()
    find_package(Qt6Keychain REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.10)
    set_target_properties(wpp::libssh PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::LIBSSH)
    set_target_properties(wpp::keychain PROPERTIES INTERFACE_LINK_LIBRARIES Qt6Keychain::Qt6Keychain)
endif()
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
