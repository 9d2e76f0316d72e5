# The Linux implementations of the engine's ports.
find_package(PkgConfig REQUIRED)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xscrnsaver xext)
# GIO for the services on the buses: the desktop's idle time and display off on Wayland, logind's
# power and session actions, the notifications.
pkg_check_modules(PLATFORM_GIO REQUIRED IMPORTED_TARGET gio-2.0)

# The Wayland protocols the layer speaks on connections of its own: ext-idle-notify-v1 for idle
# time, wlr-output-power-management for display off. Their generated interface tables are C; the
# generated code is not ours, so it gets no warnings of ours.
enable_language(C)
include(${PROJECT_SOURCE_DIR}/cmake/wayland_protocols.cmake)
morvenhalt_wayland_headers(wayland_client_headers client)
morvenhalt_wayland_interfaces(wayland_interfaces)
add_library(morvenhalt_wayland_protocols STATIC ${wayland_interfaces} ${wayland_client_headers})
target_include_directories(morvenhalt_wayland_protocols SYSTEM PUBLIC
    ${MORVENHALT_WAYLAND_CODE_DIR})
target_link_libraries(morvenhalt_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)

# Processes, closing and starting programs, idle time, machine load, the display, files, the
# storage folder's lock and the hand-over between copies, the environment and start at logon. They
# need only the ports' headers, not the engine, so their tests build and run on their own.
add_library(morvenhalt_platform_linux STATIC
    autostart_linux.cpp
    close_linux.cpp
    environment_linux.cpp
    executable_linux.cpp
    find_program_linux.cpp
    idle_gnome_linux.cpp
    idle_kde_linux.cpp
    files_linux.cpp
    first_copy_linux.cpp
    idle_linux.cpp
    idle_wayland_linux.cpp
    idle_x11_linux.cpp
    instance_lock_linux.cpp
    load_linux.cpp
    monitor_dpms_linux.cpp
    monitor_gnome_linux.cpp
    monitor_kde_linux.cpp
    monitor_linux.cpp
    monitor_wlr_linux.cpp
    process_names_linux.cpp
    program_control_linux.cpp
    processes_linux.cpp
    resident_memory_linux.cpp
    session_bus_calls_linux.cpp
    session_kind_linux.cpp
    start_program_linux.cpp
    temporary_files.cpp
    wayland_linux.cpp
    x_display_linux.cpp
)
target_include_directories(morvenhalt_platform_linux PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(morvenhalt_platform_linux PUBLIC morvenhalt_ports PRIVATE PkgConfig::X11LIBS PkgConfig::PLATFORM_GIO
    morvenhalt_wayland_protocols)
morvenhalt_warnings(morvenhalt_platform_linux)

# What goes over D-Bus (power and session actions through logind, the warning notice, the desktop
# notifications) and the GLib helpers that the window and the tray share.
add_library(morvenhalt_platform_glib STATIC
    dbus_linux.cpp
    desktop_notifier_linux.cpp
    power_linux.cpp
    warning_notifier_linux.cpp
)
target_include_directories(morvenhalt_platform_glib PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(morvenhalt_platform_glib PUBLIC morvenhalt_ports PkgConfig::PLATFORM_GIO)
morvenhalt_warnings(morvenhalt_platform_glib)

add_library(morvenhalt_platform STATIC
    production_ports.cpp
    diagnostics_stderr.cpp
    clock_linux.cpp
)
target_include_directories(morvenhalt_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(morvenhalt_platform PUBLIC morvenhalt_engine morvenhalt_platform_linux
    morvenhalt_platform_glib)
morvenhalt_warnings(morvenhalt_platform)
