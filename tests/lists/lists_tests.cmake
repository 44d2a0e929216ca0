# Data.ListAsm rows of a cross-compiled program against objdump -d -M 7400,
# and with SETUP.DIS Generic against -M raw (skipped, exit 77, without the
# cross tools).
add_test(NAME lists.listasm_vs_objdump
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/list_vs_objdump.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(lists.listasm_vs_objdump PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")
# Data.ListJava rows over javac's Code bytes in the simulator's memory against
# javap -c (skipped, exit 77, without javac).
add_test(NAME lists.listjava_vs_javap
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/java_javap.py --headless $<TARGET_FILE:kestrel-headless>)
set_tests_properties(lists.listjava_vs_javap PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")
# Data.ListMix against objdump -d -l, Data.ListHll against readelf's decoded
# lines, Data.GREP against grep and the /SOrder rows, over the -O0 build of
# the same program (skipped, exit 77, without the cross tools).
add_test(NAME lists.source_views_vs_tools
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/list_source_vs_tools.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(lists.source_views_vs_tools PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")
