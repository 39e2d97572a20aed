# attach_string_table(<target> FILE <table file>)
#   Appends the string table in <table file> to the target's binary after each link, in place of a Windows
#   string resource (format: platform/win32/include/platform/string_table.h); LoadStringW reads it from the
#   binary under whatever name the binary is installed. It travels like a version block: a tagged block at the
#   end of the file, which readers find by walking back over the tails.
function(attach_string_table target)
  cmake_parse_arguments(ARG "" "FILE" "" ${ARGN})
  if(NOT ARG_FILE)
    message(FATAL_ERROR "attach_string_table(${target}) needs FILE <table file>")
  endif()
  get_filename_component(table "${ARG_FILE}" ABSOLUTE)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DBLOCK=${table} -DTAG=winstr
            -P ${PROJECT_SOURCE_DIR}/cmake/AppendBlock.cmake
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${table}")
endfunction()
