# Browser mode: the page served on the loopback addresses by a small HTTP server of our own, for
# machines without a display, for the end-to-end tests and, until a WebView2 host exists, as the
# Windows window.
if(WIN32)
    set(browser_system browser_system_windows.cpp loopback_socket_windows.cpp)
    set(browser_system_libraries bcrypt ws2_32)
else()
    set(browser_system browser_system_linux.cpp loopback_socket_linux.cpp)
    set(browser_system_libraries "")
endif()

# The page side of the bridge is compiled in; editing bridge.js reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/bridge.js)
file(READ ${CMAKE_CURRENT_LIST_DIR}/bridge.js MORVENHALT_BRIDGE_JS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/browser_bridge_script.cpp.in
    ${CMAKE_CURRENT_BINARY_DIR}/browser_bridge_script.cpp @ONLY)

add_library(morvenhalt_shell_browser STATIC
    browser_access.cpp
    browser_events.cpp
    browser_page.cpp
    browser_shell.cpp
    http_message.cpp
    loopback_server.cpp
    loopback_server_loop.cpp
    ${browser_system}
    ${CMAKE_CURRENT_BINARY_DIR}/browser_bridge_script.cpp
)
target_include_directories(morvenhalt_shell_browser PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(morvenhalt_shell_browser PUBLIC morvenhalt_bridge
    PRIVATE Threads::Threads ${browser_system_libraries})
morvenhalt_warnings(morvenhalt_shell_browser)
