# attach_version_info(<target> FILE <block file>)
#   Appends the version block in <block file> to the target's binary after each link, in place of a Windows
#   version resource (format: platform/win32/include/platform/version_block.h). GetFileVersionInfoW and
#   VerQueryValueW read it from the binary, under whatever name the binary is installed.
function(attach_version_info target)
  cmake_parse_arguments(ARG "" "FILE" "" ${ARGN})
  if(NOT ARG_FILE)
    message(FATAL_ERROR "attach_version_info(${target}) needs FILE <block file>")
  endif()
  get_filename_component(block "${ARG_FILE}" ABSOLUTE)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DBLOCK=${block}
            -P ${PROJECT_SOURCE_DIR}/cmake/AppendVersionBlock.cmake
    VERBATIM)
  # A changed block relinks the binary, which appends the new block to a fresh file.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${block}")
endfunction()
