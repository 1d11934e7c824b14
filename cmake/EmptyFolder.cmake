# cmake -DFOLDER=<path> -P EmptyFolder.cmake
# Removes the folder with everything in it and makes it again, empty.
if(NOT FOLDER)
  message(FATAL_ERROR "FOLDER is not set")
endif()
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
