// The older online manual "man.ksx", used when the help database is missing
// or unusable: the texts of the warning and error messages under a packed
// key index, and a system help file whose topics context help jumps to. The
// file may be stored as a gzip stream; it is then unpacked in place once.
//
// Layout: a 64-byte header, then 16-byte index records (13 bytes of packed
// key, a 3-byte little-endian offset of the message text) ended by a record
// whose first byte is 0; the texts are lines anywhere behind.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ksx {

inline constexpr const char* manual_file_name = "man.ksx";
inline constexpr size_t manual_header_size = 64;
inline constexpr size_t manual_record_size = 16;
inline constexpr size_t manual_key_size = 13;
inline constexpr size_t manual_topic_max = 25;
inline constexpr size_t manual_text_max = 4096;

struct help_manual_state {
    bool open = false;
    std::string bytes;          // the manual, unpacked
    int64_t text_offset = -1;   // the record found last
    std::string winhelp_path;   // the system help file, empty when none
    bool host_kind2 = false;    // the host kind that names its help file in the macro
    std::string last_macro;     // the last jump (tests and HELP.DIAG)
};

help_manual_state& help_manual();
void help_manual_reset();

// Packs a topic into its 13-byte key; false when the topic cannot have one
// (too long, or a character outside '!'..'_' after upper-casing).
bool manual_pack_key(std::string_view topic, uint8_t key[manual_key_size]);
// Looks a packed key up in a manual's bytes: the text offset, -1 not found,
// -2 the index runs past the end.
int64_t manual_index_find(std::string_view bytes, const uint8_t key[manual_key_size]);
// The text line at an offset (at most manual_text_max characters).
std::string manual_text_at(std::string_view bytes, int64_t offset);
// The message text of a manual line in the message list's form: its
// parameter marks (byte 12, a digit, a name up to byte 3) become "<name>"
// placeholders, the digits go to slots in order; bytes 1 and 3 are dropped.
std::string manual_text_placeholders(std::string_view line, int slots[10]);

// Start-up of the fallback (from help_startup): help state 1 on success.
void manual_startup();
// 1 found, 0 not found, -1 the manual is not ready.
int manual_message_find(const std::string& topic);
// The remembered text as a message text with placeholders; false when none.
bool manual_message_text(std::string& text, int slots[10]);

// The system help file's topic id of a topic, and the jump macro to it.
std::string winhelp_topic_id(const std::string& topic);
std::string winhelp_macro(const std::string& topic);
void winhelp_jump(const std::string& topic);
// As the topic expansion, with the lower-case prefixes "__em" and "__emx".
std::string help_topic_expand_lower(const std::string& topic);

}  // namespace ksx
