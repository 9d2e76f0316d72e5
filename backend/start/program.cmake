# The program: main.cpp with the page and the icon compiled in, and its install rules.
# Windows always builds it: browser mode stands in for the window there, and needs no GTK.
if(NOT MORVENHALT_DESKTOP AND NOT WIN32)
    return()
endif()

set(generated ${CMAKE_BINARY_DIR}/generated)
set(embed_script ${MORVENHALT_EMBED_FILES_SCRIPT})
file(MAKE_DIRECTORY ${generated})

# The page. A test run may embed a folder of its own instead of building frontend/.
set(MORVENHALT_PAGE_DIR "" CACHE PATH "Embed this folder as the page instead of building frontend/")
set(page_cpp ${generated}/page_files_data.cpp)
set(frontend ${PROJECT_SOURCE_DIR}/frontend)
# A program without its page or its icon is broken, not a smaller program: a checkout that lacks
# them stops here and says what is missing.
if(MORVENHALT_PAGE_DIR)
    if(NOT EXISTS ${MORVENHALT_PAGE_DIR}/index.html)
        message(FATAL_ERROR "MORVENHALT_PAGE_DIR (${MORVENHALT_PAGE_DIR}) has no index.html: "
            "name a folder that holds a built page")
    endif()
    file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${MORVENHALT_PAGE_DIR}/*)
    set(page_root ${MORVENHALT_PAGE_DIR})
elseif(NOT EXISTS ${frontend}/package.json)
    message(FATAL_ERROR "${frontend}/package.json is missing: the program cannot be built "
        "without its page. Check out the whole repository (or set MORVENHALT_PAGE_DIR to a "
        "folder with a built page).")
else()
    find_program(NPM_PROGRAM npm REQUIRED)
    # The page's sources: everything below src/, public/ and plugins/ (its build's own steps),
    # and the files at the top (its configuration). Not recursive at the top, which would take in
    # node_modules/ and the built dist/ itself, whose names change with every build.
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${frontend}/src/* ${frontend}/public/*
        ${frontend}/plugins/*)
    file(GLOB page_top_files CONFIGURE_DEPENDS ${frontend}/index.html ${frontend}/*.js
        ${frontend}/*.json)
    list(APPEND page_sources ${page_top_files})
    set(page_stamp ${generated}/page.stamp)
    add_custom_command(OUTPUT ${page_stamp}
        COMMAND ${NPM_PROGRAM} run build
        COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
        WORKING_DIRECTORY ${frontend}
        DEPENDS ${page_sources}
        COMMENT "Building the page (npm run build)"
        VERBATIM)
    set(page_inputs ${page_stamp})
    set(page_root ${frontend}/dist)
endif()
add_custom_command(OUTPUT ${page_cpp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${page_root} -DOUTPUT=${page_cpp}
        -DFUNCTION=built_in_page_files -P ${embed_script}
    DEPENDS ${page_inputs} ${embed_script}
    COMMENT "Embedding the page files"
    VERBATIM)

# The icon, rendered from the one logo picture.
set(icon_cpp ${generated}/icon_files_data.cpp)
set(icon_dir ${CMAKE_BINARY_DIR}/icons)
set(icon_sizes 256 128 64 48 32 16)
set(icon_pngs "")
foreach(size IN LISTS icon_sizes)
    list(APPEND icon_pngs ${icon_dir}/logo-${size}.png)
endforeach()
set(embedded_icons logo-256.png,logo-64.png)
if(WIN32)
    # The Windows tray takes an .ico.
    list(APPEND icon_pngs ${icon_dir}/morvenhalt.ico)
    set(embedded_icons ${embedded_icons},morvenhalt.ico)
endif()
foreach(needed art/logo.svg tools/make-icons.sh)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${needed})
        message(FATAL_ERROR "${PROJECT_SOURCE_DIR}/${needed} is missing: the program's icons "
            "are rendered from art/logo.svg by tools/make-icons.sh. Check out the whole "
            "repository.")
    endif()
endforeach()
add_custom_command(OUTPUT ${icon_pngs}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/make-icons.sh ${icon_dir}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/make-icons.sh ${PROJECT_SOURCE_DIR}/art/logo.svg
    COMMENT "Rendering the icon from art/logo.svg"
    VERBATIM)
add_custom_command(OUTPUT ${icon_cpp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${icon_dir} -DOUTPUT=${icon_cpp}
        -DFUNCTION=built_in_icon_files -DFILES=${embedded_icons} -P ${embed_script}
    DEPENDS ${icon_pngs} ${embed_script}
    COMMENT "Embedding the icon"
    VERBATIM)

if(WIN32)
    # morvenhalt.exe: a program of the Windows subsystem (no console window) with the icon, the
    # manifest and the version block; browser mode is its window.
    add_executable(morvenhalt WIN32 ${PROJECT_SOURCE_DIR}/main.cpp ${page_cpp} ${icon_cpp}
        $<TARGET_OBJECTS:morvenhalt_resources_windows>)
    target_link_libraries(morvenhalt PRIVATE morvenhalt_start morvenhalt_tray_windows
        morvenhalt_platform)
    morvenhalt_warnings(morvenhalt)
    set_target_properties(morvenhalt PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    return()
endif()

add_executable(morvenhalt ${PROJECT_SOURCE_DIR}/main.cpp ${page_cpp} ${icon_cpp})
target_link_libraries(morvenhalt PRIVATE morvenhalt_shell_gtk morvenhalt_tray_linux
    morvenhalt_start morvenhalt_platform)
morvenhalt_warnings(morvenhalt)
# At the top of the build folder, where the start script and the tests look for it.
set_target_properties(morvenhalt PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

include(GNUInstallDirs)
install(TARGETS morvenhalt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/morvenhalt.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN LISTS icon_sizes)
    install(FILES ${icon_dir}/logo-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME morvenhalt.png)
endforeach()
