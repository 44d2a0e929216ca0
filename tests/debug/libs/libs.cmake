# The debugger tests' own outside libraries, built as shared objects
# (tests/debuglibs/ in the build tree): link libraries and GDI debug
# libraries.
set(KESTREL_TEST_DEBUG_LIBS_DIR ${CMAKE_BINARY_DIR}/tests/debuglibs)
function(kestrel_debug_test_library name source)
  add_library(${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/debug/libs/${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KESTREL_TEST_DEBUG_LIBS_DIR})
  target_compile_definitions(${name} PRIVATE ${ARGN})
endfunction()
kestrel_debug_test_library(fake_link fake_link.c)
kestrel_debug_test_library(fake_link_no_entry fake_link.c NO_ENTRY)
kestrel_debug_test_library(fake_gdi fake_gdi.c)
kestrel_debug_test_library(fake_gdi_minimal fake_gdi.c MINIMAL)
kestrel_debug_test_library(fake_gdi_no_getmap fake_gdi.c NO_GETMAP)
if(TARGET kestrel_tests)
  add_dependencies(kestrel_tests fake_link fake_link_no_entry fake_gdi fake_gdi_minimal fake_gdi_no_getmap)
  target_compile_definitions(kestrel_tests PRIVATE KESTREL_TEST_DEBUG_LIBS="${KESTREL_TEST_DEBUG_LIBS_DIR}")
endif()
