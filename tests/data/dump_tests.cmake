# Data.dump of a program written into the simulator, line by line against a
# python rendering of the same bytes and byte by byte against gdb-multiarch
# reading the ELF under qemu-ppc's GDB stub (skipped, exit 77, when the cross
# tools, qemu or gdb-multiarch are missing).
add_test(NAME data.dump_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/dump_vs_gdb.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(data.dump_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
