# Cross-compiles the Windows x64 build with MinGW-w64 on Linux; the results run under Wine.
# The -posix compilers are the ones with std::thread, std::shared_mutex and condition variables.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Headers and libraries come from the MinGW sysroot only; programs run at build time are the
# machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libstdc++, libgcc or winpthread DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# nlohmann_json is header-only, but its Debian package points at /usr/include, whose glibc
# headers must never reach the MinGW compiler. A folder with just its headers stands in.
get_property(_mingw_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _mingw_in_try_compile)
    set(_mingw_json_root "${CMAKE_BINARY_DIR}/mingw-header-only")
    if(EXISTS /usr/include/nlohmann AND NOT EXISTS "${_mingw_json_root}/include/nlohmann")
        file(MAKE_DIRECTORY "${_mingw_json_root}/include")
        file(CREATE_LINK /usr/include/nlohmann "${_mingw_json_root}/include/nlohmann" SYMBOLIC)
    endif()
    file(WRITE "${_mingw_json_root}/nlohmann_jsonConfig.cmake" [=[
if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(nlohmann_json_FOUND TRUE)
]=])
    file(COPY /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake
         DESTINATION "${_mingw_json_root}")
    set(nlohmann_json_DIR "${_mingw_json_root}" CACHE PATH "nlohmann_json for the MinGW build")
endif()

# Test programs run through Wine in a prefix of the build's own, never the user's ~/.wine.
# WINEDLLOVERRIDES keeps the crash debugger away so a crashing test reports its exit code; the
# script starts a program again when Wine itself failed to start it.
set(MORVENHALT_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix"
    CACHE PATH "The Wine prefix the Windows tests run in")
find_program(MORVENHALT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT MORVENHALT_WINE)
    find_program(MORVENHALT_WINE NAMES wine64 wine)
endif()
if(MORVENHALT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEPREFIX=${MORVENHALT_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
        bash ${CMAKE_CURRENT_LIST_DIR}/../tools/run-under-wine.sh ${MORVENHALT_WINE})
endif()

# Test lists are read from the executables when CTest runs, through Wine, not at build time,
# so building needs no Wine prefix.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
