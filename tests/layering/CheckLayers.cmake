# Fails on an include line that runs against the layers:
#   platform < progress < link < sensor < app < gui, errorlog beside sensor (above progress);
# a folder includes its own headers and those of the folders below it, sensor and errorlog
# never each other, and sim/ only its own and the platform layer's. Code below the window
# includes no Qt header. Everything else (tools, bench, tests) stands outside and may use any;
# nothing in src/ or sim/ includes the window driver of tools/windowdriver, which drives the
# window from outside.
#
#   cmake -DROOT=<source tree> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers.cmake: ROOT not set")
endif()

get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(rank_platform 0)
set(rank_progress 1)
set(rank_link 2)
set(rank_sensor 3)
set(rank_errorlog 3)
set(rank_app 4)
set(rank_gui 5)
set(layers platform progress link sensor errorlog app gui)

# May a file in folder `from` include a header of folder `to`?
function(allowed from to result)
  if(from STREQUAL to)
    set(${result} TRUE PARENT_SCOPE)
  elseif(from STREQUAL "sim")
    if(to STREQUAL "platform")
      set(${result} TRUE PARENT_SCOPE)
    else()
      set(${result} FALSE PARENT_SCOPE)
    endif()
  elseif(rank_${to} LESS rank_${from})
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(violations "")
set(checked 0)
file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp)
foreach(source IN LISTS sources)
  if(source MATCHES "^src/([^/]+)/")
    set(from ${CMAKE_MATCH_1})
    if(NOT from IN_LIST layers)
      list(APPEND violations "${source}: folder ${from} has no place among the layers")
      continue()
    endif()
  else()
    set(from sim)
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^/\"]+)/([^\"]*)\"")
      set(to ${CMAKE_MATCH_1})
      if(to IN_LIST layers OR to STREQUAL "sim")
        allowed(${from} ${to} ok)
        if(NOT ok)
          list(APPEND violations "${source} includes ${to}/${CMAKE_MATCH_2}")
        endif()
      elseif(to STREQUAL "windowdriver")
        list(APPEND violations "${source} includes ${to}/${CMAKE_MATCH_2}")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]*)[/>]" AND NOT from STREQUAL "gui")
      list(APPEND violations "${source} includes the Qt header ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "CheckLayers.cmake: no source file found below ${ROOT}")
endif()
if(violations)
  foreach(violation IN LISTS violations)
    message(NOTICE "${violation}")
  endforeach()
  list(LENGTH violations count)
  message(FATAL_ERROR "${count} include lines against the layers")
endif()
message(STATUS "${checked} files keep to the layers")
