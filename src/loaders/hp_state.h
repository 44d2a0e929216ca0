// The HP 64000 loader's state between its calls (one load runs at a time;
// the prepare routine resets it): the options and the load offset, which of
// the three files is being read, the record framing of the current file,
// the modules of the link-symbol file and the line records of the module
// whose local-symbol file is being read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct symdb_module;
struct symdb_source_file;
struct symdb_line;

enum class hp_phase : uint8_t {
    absolute,
    link,
    local,
    done,
};

struct hp_settings {
    bool nox = false;      // the given file is the link-symbol file
    bool nol = false;      // no link-symbol file
    bool noa = false;      // no local-symbol files
    bool pack = false;
    bool warn = false;     // a missing ".A" file warns
    bool modules = false;  // modules take their second name
};

// One module of the link-symbol file.
struct hp_module {
    symdb_module* record = nullptr;
    std::string path;
    std::string second;    // the source file's name
    uint32_t program_start = 0, data_base = 0, common_base = 0;
};

struct hp_state {
    hp_phase phase = hp_phase::absolute;
    hp_settings options;
    bool offset_given = false;
    uint32_t offset = 0;
    uint32_t load_class = 0;

    // The current file.
    bool header_read = false;
    bool first_record_read = false;
    bool line_feeds = false;       // every record is followed by LF or CR LF
    int address_size = 2;          // bytes of the addresses in the symbol files
    std::string file_name;         // the current file's name
    std::string base_name;         // the given file's name

    std::vector<hp_module> modules;   // in the order of the link-symbol file
    size_t module_index = 0;          // the local-symbol file being read
    uint32_t classes[4] = {};         // access classes of the four address classes

    // Lines of the current module.
    symdb_source_file* source = nullptr;
    symdb_line* previous = nullptr;
    int32_t last_line = 0;
};

}  // namespace ksx
