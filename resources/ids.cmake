# Writes the header of symbolic resource ids from the program's tables: the
# string ids of strings.txt, the menus and commands of menus.txt and the
# control ids of controls.txt, each table one enum. Every row must carry a
# name, and a name stands for one number only; the named controls of
# dialogs.txt must agree with them.

# Appends "NAME = ID," to the enum body in out_var; fails on a clash.
macro(add_id out_var id name where)
  if(DEFINED id_of_${name})
    if(NOT id_of_${name} EQUAL ${id})
      message(FATAL_ERROR "${where}: ${name} is ${id_of_${name}} elsewhere, not ${id}")
    endif()
  else()
    set(id_of_${name} ${id})
    string(APPEND ${out_var} "  ${name} = ${id},\n")
  endif()
endmacro()


set(name_re "[A-Z_][A-Z0-9_]*")

# Strings: "id NAME "text"".
set(strings "")
file(STRINGS ${DIR}/strings.txt lines REGEX "^[ \t]*[0-9]")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[ \t]*([0-9]+)[ \t]+(${name_re})[ \t]+\"")
    message(FATAL_ERROR "strings.txt: a row without a name: ${line}")
  endif()
  add_id(strings ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} strings.txt)
endforeach()

# Menus: "menu id NAME" and "item id NAME "text"".
set(menus "")
file(STRINGS ${DIR}/menus.txt lines REGEX "^[ \t]*(menu|item)[ \t]")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[ \t]*(menu|item)[ \t]+([0-9]+)[ \t]+(${name_re})([ \t]|$)")
    message(FATAL_ERROR "menus.txt: a row without a name: ${line}")
  endif()
  add_id(menus ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} menus.txt)
endforeach()

# Controls: "window ..." sections of "id NAME".
set(controls "")
file(STRINGS ${DIR}/controls.txt lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  elseif(line MATCHES "^window[ \t]+(.*)$")
    string(APPEND controls "  // ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^[ \t]*([0-9]+)[ \t]+(${name_re})[ \t]*$")
    add_id(controls ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} controls.txt)
  else()
    message(FATAL_ERROR "controls.txt: not a control row: ${line}")
  endif()
endforeach()

# Dialog layouts: each named control must carry the id its table gives it.
file(STRINGS ${DIR}/dialogs.txt lines REGEX "^[ \t]*[0-9]")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*([0-9]+)[ \t]+(${name_re})[ \t]")
    set(id ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(DEFINED id_of_${name} AND NOT id_of_${name} EQUAL ${id})
      message(FATAL_ERROR "dialogs.txt: ${name} is ${id_of_${name}}, not ${id}")
    elseif(NOT DEFINED id_of_${name} AND NOT name MATCHES "^ID(OK|CANCEL)$")
      message(FATAL_ERROR "dialogs.txt: ${name} is in no id table")
    endif()
  endif()
endforeach()

set(body "// Generated from resources/Quendrik/strings.txt, menus.txt and controls.txt. Do not edit.\n")
string(APPEND body "#pragma once\n\n")
string(APPEND body "// String ids.\nenum : int {\n${strings}};\n\n")
string(APPEND body "// Menus and their commands.\nenum : int {\n${menus}};\n\n")
string(APPEND body "// Control ids, window by window.\nenum : int {\n${controls}};\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
