// The default services: no symbols, no sections, no memory, no registers,
// no Java code.
#include "disasm/dis_services.h"

#include "disasm/dis_state.h"

namespace ksx {

int dis_no_symbol(char*, dis_address, int32_t, int, int) { return 0; }
int dis_no_section(dis_address) { return -1; }
bool dis_no_compressed_symbol(dis_address, bool, uint32_t*) { return false; }
int dis_no_memory(dis_address, uint8_t*, int) { return dis_error_no_memory; }
uint32_t dis_no_register(int) { return 0; }
bool dis_no_java(dis_address) { return false; }
void dis_no_error(int) {}

}  // namespace ksx
