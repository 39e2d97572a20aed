# attach_icons(<target> ICONS <id>:<16-pixel PNG>:<32-pixel PNG> ...)
#   Appends the program's icons to the target's binary after each link, in place of Windows icon resources
#   (format: platform/win32/include/platform/icon_table.h); LoadIconW's handles find their pictures there under
#   whatever name the binary is installed. Paths are relative to the project's source folder.
function(attach_icons target)
  cmake_parse_arguments(ARG "" "" "ICONS" ${ARGN})
  set(files)
  foreach(icon ${ARG_ICONS})
    string(REPLACE ":" ";" parts "${icon}")
    list(GET parts 1 small)
    list(GET parts 2 large)
    list(APPEND files "${PROJECT_SOURCE_DIR}/${small}" "${PROJECT_SOURCE_DIR}/${large}")
  endforeach()
  string(REPLACE ";" "," icons "${ARG_ICONS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DICONS=${icons} -DROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/AppendIcons.cmake
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${files})
endfunction()
