# Link dependencies of the stack, one file per piece.
include(${CMAKE_CURRENT_LIST_DIR}/media.cmake)
