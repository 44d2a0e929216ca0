# ksx-symdump against readelf and nm (tools/elffacts.py) on programs built
# at test time by the cross compilers.
add_test(NAME loaders.symdump_vs_elffacts
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/symdump_check.py $<TARGET_FILE:ksx-symdump>)
set_tests_properties(loaders.symdump_vs_elffacts PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")
