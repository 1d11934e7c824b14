# Helpers shared by every component's CMakeLists.

set(ZT_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Sources are listed by name. A unit that exists on disk but is missing from
# its target's list would silently not be built (or its tests not run), so
# configuring stops on one.
function(zt_check_listed name pattern)
  file(GLOB_RECURSE on_disk ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  set(listed)
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND listed ${source})
  endforeach()
  foreach(file IN LISTS on_disk)
    # A subfolder with a CMakeLists.txt of its own lists its units itself.
    get_filename_component(dir ${file} DIRECTORY)
    set(own_folder FALSE)
    while(NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR AND dir MATCHES "^${CMAKE_CURRENT_SOURCE_DIR}/")
      if(EXISTS ${dir}/CMakeLists.txt)
        set(own_folder TRUE)
        break()
      endif()
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    if(NOT own_folder AND NOT file IN_LIST listed)
      message(FATAL_ERROR "${file} is not in the source list of ${name}")
    endif()
  endforeach()
endfunction()

# zt_add_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose headers live in <folder>/include.
function(zt_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  zt_check_listed(${name} "src/*.cpp" ${ARG_SOURCES})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# zt_add_test(NAME SOURCES ... LIBS ... [LABELS unit|gui|media ...] [TIMEOUT s])
# One GoogleTest executable registered with CTest. Each test gets a private
# home and config folder so that profile files never touch the user's, and a
# scratch folder of its own that is also its temporary folder ($TMPDIR). The
# scratch folder is emptied after the program has run, whether it passed,
# failed or was stopped, so that no fixture or output stays on the disk.
function(zt_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  zt_check_listed(${name} "*_test.cpp" ${ARG_SOURCES})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zt_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  set(home ${CMAKE_BINARY_DIR}/tests/home/${name})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    TIMEOUT ${ARG_TIMEOUT}
    FIXTURES_REQUIRED ${name}_scratch
    ENVIRONMENT "HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_RUNTIME_DIR=${home}/run;QT_QPA_PLATFORM=offscreen;QUENDRIK_TEST_DEVICES=1;ZT_TEST_TMP=${home}/tmp;TMPDIR=${home}/tmp;ZT_PROGRAM_DIR=${CMAKE_BINARY_DIR}/bin")
  add_test(NAME ${name}_scratch_emptied
           COMMAND ${CMAKE_COMMAND} -DFOLDER=${home}/tmp -P ${ZT_CMAKE_DIR}/EmptyFolder.cmake)
  set_tests_properties(${name}_scratch_emptied PROPERTIES FIXTURES_CLEANUP ${name}_scratch LABELS cleanup)
  file(MAKE_DIRECTORY ${home}/.config ${home}/run ${home}/tmp)
  file(CHMOD ${home}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
