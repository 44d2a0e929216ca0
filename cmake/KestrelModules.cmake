# Each folder under src/ is one object library named ksx_<folder> (slashes
# become underscores). Sources are collected by glob, so adding a module is
# adding its .cpp and .h; a program entry (main.cpp, <name>_main.cpp) is left
# out of the library.
#
# The layers: tools/check_layering.py holds the map of which folder may
# include which (--cmake prints it). Each object library links the libraries
# of the folders it may use, and its include path is a directory of links to
# its own folder and to those folders (or single headers) only, so an
# include across the layers does not compile. A folder missing from the map
# sees only itself.
set(KESTREL_MODULES "" CACHE INTERNAL "")
set(KESTREL_LAYER_DIR ${CMAKE_BINARY_DIR}/layers)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tools/check_layering.py)

# The map, one "folder allowed,allowed..." line per folder of src/.
function(kestrel_layer_map out)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_layering.py --cmake ${CMAKE_SOURCE_DIR}/src
    OUTPUT_VARIABLE _map ERROR_VARIABLE _unlisted RESULT_VARIABLE _rc)
  if(_unlisted)
    message(WARNING "${_unlisted}")
  endif()
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "tools/check_layering.py --cmake failed")
  endif()
  string(REPLACE "\n" ";" _lines "${_map}")
  set(${out} "${_lines}" PARENT_SCOPE)
endfunction()

# The include directory of one folder: links to itself and what it may use.
function(kestrel_layer_dir dir allowed out)
  string(REPLACE "/" "_" _name ${dir})
  set(_root ${KESTREL_LAYER_DIR}/${_name})
  file(REMOVE_RECURSE ${_root})
  foreach(entry ${dir} ${allowed})
    get_filename_component(_parent ${_root}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${entry} ${_root}/${entry} SYMBOLIC)
  endforeach()
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

function(kestrel_module dir allowed)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/([a-z_]+_)?main\\.cpp$")
  if(NOT _srcs)
    return()
  endif()
  string(REPLACE "/" "_" _name ${dir})
  kestrel_layer_dir(${dir} "${allowed}" _include)
  add_library(ksx_${_name} OBJECT ${_srcs})
  target_include_directories(ksx_${_name} PRIVATE ${_include})
  set(KESTREL_MODULES ${KESTREL_MODULES} ksx_${_name} CACHE INTERNAL "")
  set(KESTREL_MODULE_USES_${_name} "${allowed}" CACHE INTERNAL "")
endfunction()

# After every folder is a library: each links the libraries of the folders
# it may use (single headers bring no library).
function(kestrel_module_links)
  foreach(m ${KESTREL_MODULES})
    string(REGEX REPLACE "^ksx_" "" _name ${m})
    foreach(entry ${KESTREL_MODULE_USES_${_name}})
      string(REPLACE "/" "_" _dep ${entry})
      if(NOT entry MATCHES "\\.h$" AND TARGET ksx_${_dep})
        target_link_libraries(${m} PRIVATE ksx_${_dep})
      endif()
    endforeach()
  endforeach()
endfunction()
