# The Linux implementations of the engine's ports.
find_package(PkgConfig REQUIRED)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xscrnsaver xext)

add_library(morvenhalt_platform STATIC
    production_ports.cpp
    diagnostics_stderr.cpp
    clock_linux.cpp
    environment_linux.cpp
    files_linux.cpp
    autostart_linux.cpp
    idle_linux.cpp
    monitor_linux.cpp
    processes_linux.cpp
    commands_linux.cpp
    executable_linux.cpp
)
target_include_directories(morvenhalt_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(morvenhalt_platform PUBLIC morvenhalt_engine PRIVATE PkgConfig::X11LIBS)
morvenhalt_warnings(morvenhalt_platform)
