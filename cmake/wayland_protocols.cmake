# Code for the Wayland protocols the Linux build speaks beyond libwayland's core, made at build
# time by wayland-scanner (Debian's libwayland-bin) from the protocols' XML: ext-idle-notify-v1
# from wayland-protocols, wlr-output-power-management-unstable-v1 from our own folder.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(wayland_scanner_hint wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS ${wayland_scanner_hint})
if(NOT WAYLAND_SCANNER)
    message(FATAL_ERROR "wayland-scanner is missing (tools/deps/linux.apt: libwayland-bin)")
endif()

# Cached, so the tests' folder, which includes this file after the platform's, sees them too.
set(MORVENHALT_WAYLAND_PROTOCOLS
    ${WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml
    ${PROJECT_SOURCE_DIR}/backend/platform/protocols/wlr-output-power-management-unstable-v1.xml
    CACHE INTERNAL "")
foreach(xml ${MORVENHALT_WAYLAND_PROTOCOLS})
    if(NOT EXISTS ${xml})
        message(FATAL_ERROR "${xml} is missing (tools/deps/linux.apt: wayland-protocols)")
    endif()
endforeach()

# Outside every folder named backend, so clang-tidy's header filter leaves the generated headers
# alone: they are C, and say NULL where our code says nullptr.
set(MORVENHALT_WAYLAND_CODE_DIR ${PROJECT_BINARY_DIR}/generated/wayland CACHE INTERNAL "")

# morvenhalt_wayland_headers(OUT SIDE) generates the client or server header of each protocol,
# <protocol>-<side>-protocol.h, and puts their paths in OUT.
function(morvenhalt_wayland_headers out side)
    set(headers)
    foreach(xml ${MORVENHALT_WAYLAND_PROTOCOLS})
        get_filename_component(name ${xml} NAME_WE)
        set(header ${MORVENHALT_WAYLAND_CODE_DIR}/${name}-${side}-protocol.h)
        add_custom_command(OUTPUT ${header}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVENHALT_WAYLAND_CODE_DIR}
            COMMAND ${WAYLAND_SCANNER} ${side}-header ${xml} ${header}
            DEPENDS ${xml} VERBATIM)
        list(APPEND headers ${header})
    endforeach()
    set(${out} ${headers} PARENT_SCOPE)
endfunction()

# morvenhalt_wayland_interfaces(OUT) generates each protocol's interface tables, which the client
# and the server side share, and puts the paths of the C files in OUT.
function(morvenhalt_wayland_interfaces out)
    set(sources)
    foreach(xml ${MORVENHALT_WAYLAND_PROTOCOLS})
        get_filename_component(name ${xml} NAME_WE)
        set(source ${MORVENHALT_WAYLAND_CODE_DIR}/${name}-protocol.c)
        add_custom_command(OUTPUT ${source}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVENHALT_WAYLAND_CODE_DIR}
            COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${source}
            DEPENDS ${xml} VERBATIM)
        list(APPEND sources ${source})
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
