enable_language(RC)

# The program file's resources as one object library: linking it puts the icon, the manifest
# and the version block into any Windows executable. (A static library would not do: nothing
# refers to the resources, so the linker would leave them out.)
set(_resources_source ${CMAKE_CURRENT_LIST_DIR})
set(_icons_folder ${CMAKE_CURRENT_BINARY_DIR}/icons)

add_custom_command(
    OUTPUT ${_icons_folder}/morvenhalt.ico
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/make-icons.sh ${_icons_folder}
    DEPENDS ${PROJECT_SOURCE_DIR}/art/logo.svg ${PROJECT_SOURCE_DIR}/tools/make-icons.sh
    COMMENT "Rendering the program icon"
    VERBATIM)
add_custom_target(morvenhalt_icons_windows DEPENDS ${_icons_folder}/morvenhalt.ico)

add_library(morvenhalt_resources_windows OBJECT ${_resources_source}/morvenhalt.rc)
target_include_directories(morvenhalt_resources_windows PRIVATE ${_resources_source}
    ${_icons_folder})
set_source_files_properties(${_resources_source}/morvenhalt.rc PROPERTIES OBJECT_DEPENDS
    "${_icons_folder}/morvenhalt.ico;${_resources_source}/morvenhalt.manifest;${_resources_source}/resource_ids.h")
add_dependencies(morvenhalt_resources_windows morvenhalt_icons_windows)
# The icon file itself, for code that hands it to the tray and for the tests that compare.
set(MORVENHALT_WINDOWS_ICON ${_icons_folder}/morvenhalt.ico CACHE INTERNAL "")
