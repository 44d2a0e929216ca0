# The disassembler against objdump and llvm-mc on a fixed sample of words
# per feature set (every record with boundary and random fields, random
# words); the full sweeps run from tools/dis_objdump.py.
add_test(NAME disasm.objdump_sample
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/dis_objdump.py --ksx-dis $<TARGET_FILE:ksx-dis> --sample)

# The Java byte-code decoder against javap on a class compiled at test time
# (switches at every alignment, wide forms, calls, arrays, constants).
add_test(NAME disasm.java_javap
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/java_javap.py --ksx-dis $<TARGET_FILE:ksx-dis>)
set_tests_properties(disasm.java_javap PROPERTIES SKIP_RETURN_CODE 77)

# The line assembler against the GNU assembler on a fixed sample of every
# template (classic, simplified mnemonics, Book E and SPE); the sweeps run
# from tools/asm_gas.py --sweep N.
add_test(NAME disasm.asm_vs_gas
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/asm_gas.py --ksx-asm $<TARGET_FILE:ksx-asm> --sample)
set_tests_properties(disasm.asm_vs_gas PROPERTIES SKIP_RETURN_CODE 77)
