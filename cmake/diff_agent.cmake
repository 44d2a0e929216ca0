# Build-time step: assembles tools/target/diff_agent.S with the PowerPC
# cross assembler and writes its code bytes as a C++ array (OUT). Without
# the cross tools the array is empty and the built-in agent is absent
# (a differential download then needs an agent file).
# Inputs: AS, OBJCOPY, SRC, OUT, WORK.
set(_bytes "")
set(_count 0)
if(AS AND OBJCOPY AND EXISTS "${AS}" AND EXISTS "${OBJCOPY}")
  execute_process(COMMAND "${AS}" -mregnames -o "${WORK}/diff_agent.o" "${SRC}" RESULT_VARIABLE _r1)
  if(_r1 EQUAL 0)
    execute_process(COMMAND "${OBJCOPY}" -O binary -j .text "${WORK}/diff_agent.o" "${WORK}/diff_agent.bin"
                    RESULT_VARIABLE _r2)
    if(_r2 EQUAL 0)
      file(READ "${WORK}/diff_agent.bin" _hex HEX)
      string(LENGTH "${_hex}" _len)
      math(EXPR _count "${_len} / 2")
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    endif()
  endif()
endif()
if(_count EQUAL 0)
  set(_bytes "0")
endif()
file(WRITE "${OUT}.tmp"
"// Generated from tools/target/diff_agent.S at build time.\n"
"#include \"data/diff_agent_code.h\"\n"
"namespace ksx {\n"
"const uint8_t diff_agent_code[] = {${_bytes}};\n"
"const size_t diff_agent_code_size = ${_count};\n"
"}  // namespace ksx\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
