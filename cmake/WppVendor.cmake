# Checks the vendor options WPP_VENDOR_URL and WPP_VENDOR_KEY. Also runs on its own:
#   cmake -DWPP_VENDOR_URL=... -DWPP_VENDOR_KEY=... -P cmake/WppVendor.cmake
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_policy(VERSION 3.25)
endif()
string(LENGTH "${WPP_VENDOR_KEY}" wpp_vendor_key_length)
# 32 bytes are 43 base64 characters and one "=".
if(NOT wpp_vendor_key_length EQUAL 0 AND (NOT wpp_vendor_key_length EQUAL 44 OR
        NOT "${WPP_VENDOR_KEY}" MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$"))
    message(FATAL_ERROR "WPP_VENDOR_KEY must be the base64 of 32 bytes (44 characters)")
endif()
# Update files are only ever opened with the vendor's signature, so a vendor address needs a key.
if(NOT "${WPP_VENDOR_URL}" STREQUAL "" AND wpp_vendor_key_length EQUAL 0)
    message(FATAL_ERROR "WPP_VENDOR_URL needs WPP_VENDOR_KEY, the vendor's Ed25519 public key "
        "that signs the updates; without it the build would accept unsigned updates")
endif()
