# Browser mode: the page served on the loopback address through cpp-httplib, for machines without
# a display, for the end-to-end tests and, until a WebView2 host exists, as the Windows window.
# Debian's package ships a header split from its Linux library. MinGW needs the whole header, and
# so do the sanitizer builds: a library built without the sanitizer hides its own locking from it
# (ThreadSanitizer then reports races inside it that are none), while the header compiled into our
# code is instrumented with it. tools/httplib-source.sh takes the header from the same Debian
# source package.
if(WIN32 OR MORVENHALT_SANITIZE)
    set(MORVENHALT_HTTPLIB_DIR "" CACHE PATH "A folder holding cpp-httplib's whole httplib.h")
    set(httplib_dir ${MORVENHALT_HTTPLIB_DIR})
    if(NOT httplib_dir)
        set(httplib_dir ${CMAKE_BINARY_DIR}/cpp-httplib)
    endif()
    if(NOT EXISTS ${httplib_dir}/httplib.h)
        execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/httplib-source.sh ${httplib_dir}
            RESULT_VARIABLE fetched)
        if(NOT fetched EQUAL 0)
            message(FATAL_ERROR "cpp-httplib's header is missing and could not be fetched")
        endif()
    endif()
    add_library(morvenhalt_httplib INTERFACE)
    target_include_directories(morvenhalt_httplib SYSTEM INTERFACE ${httplib_dir})
    if(WIN32)
        target_link_libraries(morvenhalt_httplib INTERFACE ws2_32)
    else()
        target_link_libraries(morvenhalt_httplib INTERFACE Threads::Threads)
    endif()
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(morvenhalt_httplib INTERFACE)
    target_link_libraries(morvenhalt_httplib INTERFACE PkgConfig::HTTPLIB)
endif()
if(WIN32)
    set(browser_system browser_system_windows.cpp)
    set(browser_system_libraries bcrypt)
else()
    set(browser_system browser_system_linux.cpp)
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
    ${browser_system}
    ${CMAKE_CURRENT_BINARY_DIR}/browser_bridge_script.cpp
)
target_include_directories(morvenhalt_shell_browser PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(morvenhalt_shell_browser PUBLIC morvenhalt_bridge
    PRIVATE morvenhalt_httplib Threads::Threads ${browser_system_libraries})
morvenhalt_warnings(morvenhalt_shell_browser)
