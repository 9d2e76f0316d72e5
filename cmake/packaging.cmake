# The packages people install: on Linux a Debian package (cpack -G DEB), on Windows a portable zip
# (cpack -G ZIP) and an NSIS installer (the target windows_installer). tools/package.sh builds them
# all into build/packages/. Only builds that make the program have anything to package.
if(NOT TARGET morvenhalt)
    return()
endif()

# Packing installs only what is built already: tools/package.sh builds the program alone first,
# and a package needs none of the tests that "all" would build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})

# The newest release in the metainfo file is the one being packaged; its date goes into the man
# page and the package's change log. A version that differs from the project's is a release
# nobody has described yet.
set(metainfo_in ${packaging}/linux/org.morvenhalt.Morvenhalt.metainfo.xml.in)
file(READ ${metainfo_in} metainfo_text)
if(NOT metainfo_text MATCHES "<release version=\"([^\"]+)\" date=\"([0-9]+-[0-9]+-[0-9]+)\"")
    message(FATAL_ERROR "${metainfo_in} names no release")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "The newest release in ${metainfo_in} is ${CMAKE_MATCH_1} but the "
        "project is ${PROJECT_VERSION}: describe the new release there first")
endif()
set(MORVENHALT_RELEASE_DATE ${CMAKE_MATCH_2})

# Neither is known to the sources yet; whoever publishes the packages sets them.
set(MORVENHALT_PUBLIC_URL "https://morvenhalt.invalid" CACHE STRING
    "The project's public address; software centres load docs/screenshots/*.png from under it")
set(MORVENHALT_MAINTAINER "The Morvenhalt developers <maintainers@morvenhalt.invalid>"
    CACHE STRING "Who answers for the Debian package: a name and an e-mail address")

set(CPACK_PACKAGE_NAME morvenhalt)
set(CPACK_PACKAGE_VENDOR Morvenhalt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MORVENHALT_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "close or start programs and switch the display off on a timer")
# Debian shows this text in 80 columns: keep its lines shorter.
set(CPACK_PACKAGE_DESCRIPTION
    "Morvenhalt runs rules that wait for a countdown or a time of day and then
close programs, start programs or switch the display off, in order, with
waits between. A tray icon shows the nearest countdown; the window shows the
rules with live timers and an event log of everything the program did.

On a machine without a display, morvenhalt --browser serves the same page on
the loopback address only, behind a random key.")

if(WIN32)
    # The portable zip: one folder with the program and a text on how to start it. The text gets
    # Windows line ends and a byte-order mark, so that every Notepad reads it as UTF-8.
    string(ASCII 239 187 191 BYTE_ORDER_MARK)
    configure_file(${packaging}/windows/README.txt.in ${packaging_out}/README.txt @ONLY
        NEWLINE_STYLE CRLF)
    install(TARGETS morvenhalt RUNTIME DESTINATION .)
    install(FILES ${packaging_out}/README.txt DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME Morvenhalt-${PROJECT_VERSION}-windows-x64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows_installer.cmake)
else()
    include(GNUInstallDirs)
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/morvenhalt)
    configure_file(${metainfo_in} ${packaging_out}/org.morvenhalt.Morvenhalt.metainfo.xml @ONLY)
    configure_file(${packaging}/linux/morvenhalt.1.in ${packaging_out}/morvenhalt.1 @ONLY)

    # Debian's change log for this release, in the form dpkg-parsechangelog reads.
    execute_process(COMMAND date -u -R -d "${MORVENHALT_RELEASE_DATE} 12:00"
        OUTPUT_VARIABLE release_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(WRITE ${packaging_out}/changelog.Debian
        "morvenhalt (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
        "  * Morvenhalt ${PROJECT_VERSION}.\n\n"
        " -- ${MORVENHALT_MAINTAINER}  ${release_time}\n")
    # Debian keeps manual pages and change logs compressed, without a time stamp inside.
    foreach(file morvenhalt.1 changelog.Debian)
        execute_process(COMMAND gzip -9 -n -f -k ${packaging_out}/${file} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()

    install(FILES ${packaging_out}/morvenhalt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${packaging_out}/org.morvenhalt.Morvenhalt.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${packaging}/linux/copyright ${packaging_out}/changelog.Debian.gz
        DESTINATION ${doc_dir})
    install(FILES ${packaging}/linux/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME morvenhalt)

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Found from the libraries the program links, so they follow the build.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

# A new release written into the metainfo file reaches the packages without a manual re-configure.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${metainfo_in})

include(CPack)
