# The Windows implementations of the engine's ports, the text helpers and the question box.
add_library(morvenhalt_platform STATIC
    production_ports.cpp
    diagnostics_stderr.cpp
    text_windows.cpp
    clock_windows.cpp
    environment_windows.cpp
    files_windows.cpp
    first_copy_windows.cpp
    instance_lock_windows.cpp
    temporary_files.cpp
    autostart_windows.cpp
    idle_windows.cpp
    load_windows.cpp
    monitor_windows.cpp
    processes_windows.cpp
    commands_windows.cpp
    program_control_windows.cpp
    power_windows.cpp
    executable_windows.cpp
    dialog_windows.cpp
)
target_include_directories(morvenhalt_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# UNICODE picks the W functions for the names without a suffix; the code calls the W ones by
# name anyway. WIN32_LEAN_AND_MEAN keeps winsock and COM headers out.
target_compile_definitions(morvenhalt_platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN
    NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(morvenhalt_platform PUBLIC morvenhalt_engine
    PRIVATE user32 shell32 advapi32 powrprof iphlpapi)
morvenhalt_warnings(morvenhalt_platform)

include(${CMAKE_CURRENT_SOURCE_DIR}/resources_windows/resources.cmake)
