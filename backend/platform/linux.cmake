# The Linux implementations of the engine's ports.
find_package(PkgConfig REQUIRED)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xscrnsaver xext)

# Processes, commands, idle time, the display and start at logon. They need only the ports'
# headers, not the engine, so their tests build and run on their own.
add_library(morvenhalt_platform_linux STATIC
    autostart_linux.cpp
    close_linux.cpp
    commands_linux.cpp
    executable_linux.cpp
    idle_linux.cpp
    monitor_linux.cpp
    process_names_linux.cpp
    processes_linux.cpp
    run_program_linux.cpp
    start_program_linux.cpp
    x_display_linux.cpp
)
target_include_directories(morvenhalt_platform_linux PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(morvenhalt_platform_linux PUBLIC morvenhalt_ports PRIVATE PkgConfig::X11LIBS)
morvenhalt_warnings(morvenhalt_platform_linux)

add_library(morvenhalt_platform STATIC
    production_ports.cpp
    diagnostics_stderr.cpp
    clock_linux.cpp
    environment_linux.cpp
    files_linux.cpp
    first_copy_linux.cpp
    instance_lock_linux.cpp
    temporary_files.cpp
)
target_include_directories(morvenhalt_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(morvenhalt_platform PUBLIC morvenhalt_engine morvenhalt_platform_linux)
morvenhalt_warnings(morvenhalt_platform)

# The GLib helpers that the window and the tray share (posting to the main loop, the session
# bus) and the desktop notifications that go over it.
if(MORVENHALT_DESKTOP)
    pkg_check_modules(GIOLIBS REQUIRED IMPORTED_TARGET gio-2.0)
    add_library(morvenhalt_platform_glib STATIC desktop_notifier_linux.cpp)
    target_include_directories(morvenhalt_platform_glib PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(morvenhalt_platform_glib PUBLIC PkgConfig::GIOLIBS)
    morvenhalt_warnings(morvenhalt_platform_glib)
endif()
