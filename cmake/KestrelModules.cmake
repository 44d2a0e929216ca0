# Each folder under src/ is one object library named ksx_<folder> (slashes
# become underscores). Sources are collected by glob, so adding a module is
# adding its .cpp and .h; a file named main.cpp is a program entry and is
# left out of the library.
set(KESTREL_MODULES "" CACHE INTERNAL "")

function(kestrel_module dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _srcs)
    return()
  endif()
  string(REPLACE "/" "_" _name ${dir})
  add_library(ksx_${_name} OBJECT ${_srcs})
  target_include_directories(ksx_${_name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  set(KESTREL_MODULES ${KESTREL_MODULES} ksx_${_name} CACHE INTERNAL "")
endfunction()
