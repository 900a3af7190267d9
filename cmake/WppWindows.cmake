# wpp_windows_deploy(target [plugin ...])
# After each build, the DLLs the target imports (and Qt's Windows plugins, plus the plugins
# named, e.g. platforms/qoffscreen.dll) are copied beside it, so that it runs under Wine or
# Windows as it would installed. CTest runs it through the emulator that build.sh names.
function(wpp_windows_deploy target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows/deploy.sh
            $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}> ${ARGN}
        VERBATIM)
endfunction()

# The program's icon and version go into a Windows resource file (packaging/windows).
if(WIN32)
    enable_language(RC)
endif()
