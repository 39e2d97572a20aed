# Run by attach_version_info after a link: appends BLOCK's text and the tail "\n;winver:<8 hex digits>\n"
# (the tagged-block format shared with string tables, see AppendBlock.cmake).
set(TAG winver)
include(${CMAKE_CURRENT_LIST_DIR}/AppendBlock.cmake)
