// What the disassembler needs from its neighbours, as service records with
// constexpr defaults of named no-op functions; the composition root
// installs the real ones (the symbol store, the debugger core) into the
// disassembler's state.
#pragma once
#include <cstdint>

namespace ksx {

struct dis_state;

// A code address: offset and access class.
struct dis_address {
    uint32_t offset = 0;
    uint32_t access_class = 0;
};

// Section flags of find_section_at_address.
enum dis_section_flag : int {
    dis_section_code = 1,   // fixed-length (32-bit PowerPC) code
    dis_section_vle = 2,    // VLE code
    dis_section_data = 4,   // data
};

// Lookup modes of copy_symbol_name_fitted besides a base register number
// (2, 13, the frame register, another known base).
inline constexpr int dis_lookup_address = -1;   // the symbol whose address equals the value
inline constexpr int dis_lookup_register = -2;  // the register variable held in register value

struct dis_symbol_services {
    // Copies the name of the symbol found (cut to width: width - 1
    // characters and the continuation mark, character code 29) and
    // returns its length; 0 when nothing was found or width is below 1.
    // dst has room for width characters; nothing is terminated.
    int (*copy_symbol_name_fitted)(char* dst, dis_address at, int32_t value, int mode, int width);
    // The flags of the named section holding an address (dis_section_flag),
    // or -1 when no section holds it.
    int (*find_section_at_address)(dis_address at);
    // The start of the compressed-code symbol (class group 0x1107) that
    // holds the address, or with `next` of the first one after it; false
    // when there is none.
    bool (*compressed_symbol_start)(dis_address at, bool next, uint32_t* start);
};

int dis_no_symbol(char* dst, dis_address at, int32_t value, int mode, int width);
int dis_no_section(dis_address at);
bool dis_no_compressed_symbol(dis_address at, bool next, uint32_t* start);

inline constexpr dis_symbol_services dis_symbol_services_default = {dis_no_symbol, dis_no_section,
                                                                    dis_no_compressed_symbol};

struct dis_target_services {
    // Reads length code bytes at an address (the aligned memory read of
    // the debugger core): 1, or the debugger's error code.
    int (*read_code)(dis_address at, uint8_t* buffer, int length);
    // A word of the register file (0-31 the general registers).
    uint32_t (*register_value)(int index);
    // The address holds Java byte code (the Java map).
    bool (*java_is_bytecode_address)(dis_address at);
    // Sets the debugger's error state (emu_set_error).
    void (*set_error)(int code);
};

int dis_no_memory(dis_address at, uint8_t* buffer, int length);
uint32_t dis_no_register(int index);
bool dis_no_java(dis_address at);
void dis_no_error(int code);

inline constexpr dis_target_services dis_target_services_default = {dis_no_memory, dis_no_register, dis_no_java,
                                                                    dis_no_error};

// The debugger's error code for a failed decompression ("#emu_errdecomp").
inline constexpr int dis_error_decompression = 122;
// What the default memory service answers: no target memory to read.
inline constexpr int dis_error_no_memory = 16;

}  // namespace ksx
