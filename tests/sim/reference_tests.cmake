# Reference comparisons of the simulator against qemu (tools/ppcref.py).
# They build their PowerPC programs at test time with the cross compiler and
# skip (exit 77) only when the cross tools, qemu or gdb-multiarch are missing.
set(_ppcref python3 ${CMAKE_SOURCE_DIR}/tools/ppcref.py)
set(_simtrace --simtrace $<TARGET_FILE:ksx-simtrace>)
set(_divergences ${CMAKE_CURRENT_SOURCE_DIR}/sim/divergences.tsv)
execute_process(
  COMMAND python3 -c "import ppcgen; print(';'.join(ppcgen.kind_of(g) + '_' + g for g in ppcgen.groups()))"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools
  OUTPUT_VARIABLE _groups OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_ref_tests "")
# Every second group is labelled "sweep": tools/test.sh (and so CI) runs the
# others, tools/sweep.sh runs these.
set(_i 0)
foreach(kg ${_groups})
  string(REGEX REPLACE "^([a-z0-9]+)_(.*)$" "\\1:\\2" _gen ${kg})
  add_test(NAME sim_ref.${kg}
    COMMAND ${_ppcref} check --gen ${_gen} ${_simtrace} --divergences ${_divergences})
  list(APPEND _ref_tests sim_ref.${kg})
  math(EXPR _i "${_i} + 1")
  if(_i EQUAL 2)
    set_tests_properties(sim_ref.${kg} PROPERTIES LABELS sweep)
    set(_i 0)
  endif()
endforeach()
foreach(p loops counted memory dcbz)
  add_test(NAME sim_ref.program_${p}
    COMMAND ${_ppcref} check --asm ${CMAKE_CURRENT_SOURCE_DIR}/sim/ref/${p}.S ${_simtrace})
  list(APPEND _ref_tests sim_ref.program_${p})
endforeach()
# SPE code on qemu-ppc's e500v2: a dot product, a bit-reversed copy and
# doubleword moves, with the upper register halves and the store area.
add_test(NAME sim_ref.program_spe_dot
  COMMAND ${_ppcref} check --cpu e500v2 --asm ${CMAKE_CURRENT_SOURCE_DIR}/sim/ref/spe_dot.S ${_simtrace})
list(APPEND _ref_tests sim_ref.program_spe_dot)
# Compiled C programs, compared from their first instruction.
foreach(p integer float altivec)
  add_test(NAME sim_ref.program_c_${p}
    COMMAND ${_ppcref} check --c ${CMAKE_CURRENT_SOURCE_DIR}/sim/ref/${p}.c ${_simtrace})
  list(APPEND _ref_tests sim_ref.program_c_${p})
endforeach()
# Supervisor programs against qemu-system-ppc's e500v2 through its GDB stub.
foreach(p spr exceptions)
  add_test(NAME sim_ref.system_${p}
    COMMAND ${_ppcref} system --asm ${CMAKE_CURRENT_SOURCE_DIR}/sim/ref/system_${p}.S ${_simtrace}
            --divergences ${_divergences})
  list(APPEND _ref_tests sim_ref.system_${p})
endforeach()
# The benchmark program run free through the back-end's go and status polls
# (records walking whole blocks, loads, stores and calls) against qemu-ppc:
# the same checksum. Only the checksum counts here, not the speeds printed.
add_test(NAME sim_ref.program_run_checksum
  COMMAND python3 ${CMAKE_SOURCE_DIR}/bench/sim_vs_qemu.py --simtrace $<TARGET_FILE:ksx-simtrace> --rounds 40
          --repeat 1)
list(APPEND _ref_tests sim_ref.program_run_checksum)
add_test(NAME sim_ref.routes_c COMMAND ${_ppcref} routes --c ${CMAKE_CURRENT_SOURCE_DIR}/sim/ref/collatz.c)
add_test(NAME sim_ref.routes_asm COMMAND ${_ppcref} routes --asm ${CMAKE_CURRENT_SOURCE_DIR}/sim/ref/loops.S)
# Every VR and VSCR at every step through qemu's GDB stub, on the first
# cases of every AltiVec group.
add_test(NAME sim_ref.routes_altivec COMMAND ${_ppcref} routes --gen altivec ${_simtrace})
add_test(NAME sim_ref.selftest COMMAND ${_ppcref} selftest ${_simtrace})
add_test(NAME sim_ref.coverage COMMAND ${_ppcref} coverage ${_simtrace})
add_test(NAME sim_ref.divergences COMMAND ${_ppcref} divergences ${_divergences} ${CMAKE_CURRENT_SOURCE_DIR}/sim)
list(APPEND _ref_tests sim_ref.routes_c sim_ref.routes_asm sim_ref.routes_altivec sim_ref.selftest sim_ref.coverage sim_ref.divergences)
set_tests_properties(${_ref_tests} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
# Malformed inputs of the comparison tool itself (no cross tools needed).
add_test(NAME sim_tool.simtrace_bad_input
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/sim/simtrace_input_test.py $<TARGET_FILE:ksx-simtrace>)
# VLE decoding against objdump -M e200z4 (a fixed sample; --full for the sweep).
add_test(NAME sim_ref.vle_objdump
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/vle_objdump.py --simtrace $<TARGET_FILE:ksx-simtrace>
          --divergences ${CMAKE_CURRENT_SOURCE_DIR}/sim/vle_divergences.tsv)
set_tests_properties(sim_ref.vle_objdump PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
