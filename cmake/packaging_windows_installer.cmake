# The target windows_installer: the program and its text installed into a stage folder, stripped,
# then made into Morvenhalt-<version>-windows-x64-setup.exe by NSIS (Debian's nsis package).
find_program(MAKENSIS_PROGRAM makensis)
set(installer_stage ${packaging_out}/installer-stage)
set(MORVENHALT_INSTALLER
    ${packaging_out}/Morvenhalt-${PROJECT_VERSION}-windows-x64-setup.exe)
if(NOT MAKENSIS_PROGRAM)
    add_custom_target(windows_installer
        COMMAND ${CMAKE_COMMAND} -E echo "makensis is missing: apt-get install nsis"
        COMMAND ${CMAKE_COMMAND} -E false)
    return()
endif()
add_custom_target(windows_installer
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${installer_stage} --strip
    COMMAND ${MAKENSIS_PROGRAM} -V2 -NOCD
        -DVERSION=${PROJECT_VERSION}
        -DSTAGE=${installer_stage}
        -DICON=${CMAKE_BINARY_DIR}/icons/morvenhalt.ico
        -DOUTFILE=${MORVENHALT_INSTALLER}
        ${packaging}/windows/morvenhalt.nsi
    DEPENDS ${packaging}/windows/morvenhalt.nsi
    WORKING_DIRECTORY ${packaging_out}
    COMMENT "Making the installer ${MORVENHALT_INSTALLER}"
    VERBATIM)
add_dependencies(windows_installer morvenhalt)
