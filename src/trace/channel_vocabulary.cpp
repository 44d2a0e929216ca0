// The vocabulary of the channel tables: every channel name the trace views
// know, table by table, with the callbacks of its column family.
//
// Record bytes of the signal area (trace_record_byte) that the static
// channels use: 40 and 41 the trigger inputs 0-7 and 8-15, 44-51 the
// trigger flags 0-7 (one byte each), 52-54 the flag word of flag.all,
// 56 the show-cycle byte (CSHOW), 57 the data-parity byte (DP), 64 on the
// probe and port input bits.
#include <cstdio>
#include <cstring>

#include "trace/channel_columns.h"
#include "trace/channel_tables.h"
#include "trace/nexus_pins.h"
#include "trace/search_operators.h"

namespace ksx {

namespace {

// Builds the channel tables from scratch: small factories turn a name, a column family and flags
// into a channel_record, and the build function strings these records into tables held in the
// channel state. Leaf tables come first, because cpu and root link to other tables by raw pointers
// to their first record. Records also carry variant masks and source flags, so several records
// with the same name can stand side by side for different variants. At the end the flags of three
// tables are copied aside.
constexpr uint32_t LIST_SETS = CHF_DEFAULT_LIST | CHF_ALL_LIST;
constexpr uint32_t EVAL_SETS = CHF_DEFAULT_EVAL | CHF_ALL_EVAL;
// Holds the two ALL sets without the default ones; a column for the default list or evaluation has
// to add LIST_SETS or EVAL_SETS as well.
constexpr uint32_t ALL_SETS = CHF_ALL_LIST | CHF_ALL_EVAL;
constexpr uint32_t CPU_SOURCES = CHF_CPU_SET | CHF_SRC_ONCHIP | CHF_SRC_GENERIC;
// Added by bit_byte and bit_key to what the caller passes, so each channel they make is in both
// ALL sets and in neither default set unless the caller asks for it.
constexpr uint32_t BIT_COL = CHF_BIT | CHF_ALL_LIST | CHF_ALL_EVAL;

// Stores the name either centred in a field of 12 blanks or verbatim. "TASK" gets 4 blanks on each
// side, while "Run" gets 4 before and 5 after, because the halving rounds down. The zero fill up
// front terminates the string, which needs a name array longer than 12 bytes.
void set_name(channel_record& r, const char* name) {
    std::memset(r.name, 0, sizeof r.name);
    // The byte 1 separates a name from its alias, as in d.any. Such a name must not be padded,
    // because blanks would become part of the name or the alias, so it is copied as it is, like
    // names of 12 characters or more.
    const char* alias = std::strchr(name, 1);
    const size_t n = std::strlen(name);
    if (alias || n >= 12) {
        std::snprintf(r.name, sizeof r.name, "%s", name);
        return;
    }
    const size_t left = (12 - n) / 2;
    std::memset(r.name, ' ', 12);
    std::memcpy(r.name + left, name, n);
}

// Copies the five callbacks of the family into the record by value, so a caller may change them
// for one record (eval_column clears two) without touching other columns of the same family. The
// fields byte_index, bit_mask, key, nested and active_mask are left for the other factories to
// set.
channel_record column(const char* name, column_family f, int width, int size, uint32_t flags, uint32_t variant = 0) {
    channel_record r;
    set_name(r, name);
    const column_callbacks& cb = column_family_callbacks(f);
    r.flags = flags;
    r.variant_mask = variant;
    r.width = width;
    r.size = size;
    r.print = cb.print;
    r.evaluate = cb.evaluate;
    r.parse_value = cb.parse_value;
    r.match = cb.match;
    r.differs = cb.differs;
    return r;
}
// Sets three fields whose meaning depends on the column family: a bit column has its byte and mask
// there, a data column keeps cnf_hex in bit_mask, and an address column keeps a caf_ selector in
// key. It works on a copy, so it can wrap a column() call.
channel_record with(channel_record r, uint8_t byte_index, uint8_t bit_mask, int64_t key) {
    r.byte_index = byte_index;
    r.bit_mask = bit_mask;
    r.key = key;
    return r;
}
// A one-bit channel at a fixed byte of the record; its column is as wide as its name. The argument
// active goes into active_mask as it is.
channel_record bit_byte(const char* name, uint8_t byte, uint8_t mask, uint32_t flags, uint32_t variant = 0,
                        uint8_t active = 1) {
    channel_record r = with(column(name, cf_bit, int(std::strlen(name)), 0, flags | BIT_COL, variant), byte, mask, 0);
    r.active_mask = active;
    return r;
}
// A one-bit channel found by key instead of by a fixed byte. The marker channel_byte_by_key says
// that the byte must be worked out from the key, while the mask comes from its low three bits: key
// 0x43 gives 1 << 3, that is 0x08. Keys that differ by a multiple of 8 therefore share a mask, and
// the full key is needed to tell them apart.
channel_record bit_key(const char* name, int64_t key, uint32_t flags, uint32_t variant = 0, uint8_t active = 1) {
    channel_record r = with(column(name, cf_bit, int(std::strlen(name)), 0, flags | BIT_COL, variant),
                            channel_byte_by_key, uint8_t(1u << (key & 7)), key);
    r.active_mask = active;
    return r;
}
// A column of the list's own evaluation; `code` is its list-mode code (the
// evaluation the list starts), `searchable` whether it has a match.
channel_record eval_column(const char* name, int width, int64_t key, uint8_t code, uint32_t flags, bool searchable) {
    channel_record r = column(name, cf_eval, width, 8, flags);
    r.key = key;
    r.byte_index = code;
    // Both assignments belong to the if through the comma operator. The evaluate and print
    // callbacks stay, so a column that cannot be searched can still be shown.
    if (!searchable) r.match = nullptr, r.parse_value = nullptr;
    return r;
}
// Makes a row that is not a column: the kind takes the place of the CHF_ flags. The use of width
// and size depends on the kind; a range keeps the number of its channels in size, an operator its
// code in width. The nested pointer is not owned and must point at the first record of a finished
// table that outlives this one.
channel_record control(uint32_t kind, const char* name = "", int width = 0, int size = 0,
                       const channel_record* nested = nullptr, uint32_t variant = 0) {
    channel_record r;
    set_name(r, name);
    r.flags = kind;
    r.width = width;
    r.size = size;
    r.nested = nested;
    r.variant_mask = variant;
    return r;
}

// A search operator: always matches; AT and WITHIN read their value.
channel_record search_operator_record(const char* name, int code) {
    channel_record r = control(CHANNEL_KIND_OPERATOR, name, code);
    r.match = search_operator_match;
    r.parse_value = code == sop_at ? tsearch_parse_at : code == sop_within ? tsearch_parse_within : search_operator_parse_none;
    return r;
}

struct vocab_builder {
    channel_state& s;
    std::vector<channel_record>& table() { return s.tables.emplace_back(); }
    // Closes a table with a value-initialised record. A nested link is a bare pointer without a
    // length, so this row is what can tell a reader where the table stops.
    static void end(std::vector<channel_record>& t) { t.push_back(channel_record{}); }
};

// The argument digits is a minimum width filled with zeros: ("CS", 3, 2) gives CS03, and ("aa.",
// 12, 1) gives aa.12. Callers may pass c_str() of the temporary result, because set_name copies
// the text before the string dies.
std::string num_name(const char* prefix, int n, int digits) {
    char b[24];
    std::snprintf(b, sizeof b, "%s%0*d", prefix, digits, n);
    return b;
}

// Appends one-bit key channels prefix<from>..prefix<to>.
void key_run(std::vector<channel_record>& t, const char* prefix, int from, int to, int digits, int64_t& key,
             uint32_t flags, uint32_t variant, uint8_t active = 1) {
    for (int i = from; i <= to; ++i) t.push_back(bit_key(num_name(prefix, i, digits).c_str(), key++, flags, variant, active));
}

// Builds one table per data bus width, s.data[0] to s.data[3] for 8, 16, 32 and 64 bits, and then
// the four bus data tables. It has to run before the cpu table is built, which links to two of
// them.
void data_tables(channel_state& s) {
    const uint32_t D = CPU_SOURCES | CHF_BUS_COLUMN | CHF_NUMERIC;
    // A column for one fixed lane of the bus. L is the byte offset of the lane from record byte 8,
    // and group is 16 times the lane size, so the key holds both: d.W0 of the 32-bit table has
    // group 32 and L 2, which gives byte 10 and key 34. Two hex digits per byte make the width.
    auto lane = [&](const char* name, int group, int L, int size, uint32_t flags = 0) {
        channel_record r = with(column(name, cf_data_lane, 2 * size, size, D | ALL_SETS | flags), uint8_t(8 + L),
                                cnf_hex, group + L);
        return r;
    };
    // Appends the single data bits, eight to a group, each group behind its own range row. Bits
    // count from the top of each byte: d.9 is byte 9 with mask 0x40, from 0x80 >> 1.
    auto bits = [&](std::vector<channel_record>& t, int nbits) {
        const int groups = nbits / 8;
        char g[32];
        std::snprintf(g, sizeof g, "0--%d", nbits - 1);
        // An 8-bit bus skips the overall row, which would only repeat the "0--7" of its one group.
        // The size counts channels and not rows: "0--15" says 16, although 18 rows follow it, two
        // of them range rows.
        if (nbits > 8) t.push_back(control(CHANNEL_KIND_RANGE, g, 0, nbits));
        for (int k = 0; k < groups; ++k) {
            std::snprintf(g, sizeof g, "%d--%d", 8 * k, 8 * k + 7);
            t.push_back(control(CHANNEL_KIND_RANGE, g, 0, 8));
            for (int b = 8 * k; b < 8 * k + 8; ++b)
                t.push_back(bit_byte(num_name("d.", b, 1).c_str(), uint8_t(8 + b / 8), uint8_t(0x80 >> (b % 8)),
                                     CHF_CPU_SET | CHF_SRC_ONCHIP | CHF_SRC_GENERIC));
        }
    };
    const uint32_t MAIN = D | LIST_SETS | EVAL_SETS;
    // 8-bit
    {
        auto& t = s.tables.emplace_back();
        t.push_back(control(CHANNEL_KIND_HEADER));
        // The literal is split because a hex escape takes in every hex digit that follows; "\x01d"
        // in one piece would be a single character and not the separator with the alias d. The 24
        // is the byte group 16 plus 8, an offset no lane reaches, as L is at most 7. The 40 and 72
        // of d.W and d.L are formed the same way.
        t.push_back(with(column("d.any\x01" "d", cf_data_byte, 2, 1, MAIN), 8, cnf_hex, 24));
        t.push_back(with(column("d.B", cf_data_byte, 2, 1, D | ALL_SETS), 8, cnf_hex, 24));
        // CHF_WIDE_DATA marks units wider than the bus: d.W and d.L here, d.L in the 16-bit table,
        // and none in the 32-bit and 64-bit tables.
        t.push_back(with(column("d.W", cf_data_word, 4, 2, D | ALL_SETS | CHF_WIDE_DATA), 8, cnf_hex, 40));
        t.push_back(with(column("d.L", cf_data_long, 8, 4, D | ALL_SETS | CHF_WIDE_DATA), 8, cnf_hex, 72));
        bits(t, 8);
        vocab_builder::end(t);
        s.data[0] = &t;
    }
    // 16-bit
    {
        auto& t = s.tables.emplace_back();
        t.push_back(control(CHANNEL_KIND_HEADER));
        t.push_back(with(column("d.any\x01" "da", cf_data_any, 4, 2, MAIN), 8, cnf_hex, 0));
        t.push_back(with(column("d.B", cf_data_byte, 2, 1, D | ALL_SETS), 8, cnf_hex, 24));
        t.push_back(lane("d.B0", 16, 1, 1));
        t.push_back(lane("d.B1", 16, 0, 1));
        t.push_back(with(column("d.W", cf_data_word, 4, 2, D | ALL_SETS), 8, cnf_hex, 40));
        t.push_back(with(column("d.L", cf_data_long, 8, 4, D | ALL_SETS | CHF_WIDE_DATA), 8, cnf_hex, 72));
        bits(t, 16);
        vocab_builder::end(t);
        s.data[1] = &t;
    }
    // 32-bit
    {
        auto& t = s.tables.emplace_back();
        t.push_back(control(CHANNEL_KIND_HEADER));
        t.push_back(with(column("d.any\x01" "da", cf_data_any, 8, 4, MAIN), 8, cnf_hex, 0));
        t.push_back(with(column("d.B", cf_data_byte, 2, 1, D | ALL_SETS), 8, cnf_hex, 24));
        // Lane names run against the byte offsets: d.B0 is L 3 at byte 11 and d.B3 is L 0 at byte
        // 8. The word and three-byte lanes below count down in the same way.
        for (int n = 0; n < 4; ++n) t.push_back(lane(num_name("d.B", n, 1).c_str(), 16, 3 - n, 1));
        t.push_back(with(column("d.W", cf_data_word, 4, 2, D | ALL_SETS), 8, cnf_hex, 40));
        for (int n = 0; n < 3; ++n) t.push_back(lane(num_name("d.W", n, 1).c_str(), 32, 2 - n, 2));
        for (int n = 0; n < 2; ++n) t.push_back(lane(num_name("d.T", n, 1).c_str(), 48, 1 - n, 3));
        // On this bus a long fills the whole width, so its key is 64, the group itself with offset
        // 0, and not 72 as in the other tables.
        t.push_back(with(column("d.L", cf_data_long, 8, 4, D | ALL_SETS), 8, cnf_hex, 64));
        bits(t, 32);
        vocab_builder::end(t);
        s.data[2] = &t;
    }
    // 64-bit
    {
        auto& t = s.tables.emplace_back();
        t.push_back(control(CHANNEL_KIND_HEADER));
        t.push_back(with(column("d.any\x01" "da", cf_data_any, 16, 8, MAIN), 8, cnf_hex, 0));
        t.push_back(with(column("d.B", cf_data_byte, 2, 1, D | ALL_SETS), 8, cnf_hex, 24));
        for (int n = 0; n < 8; ++n) t.push_back(lane(num_name("d.B", n, 1).c_str(), 16, 7 - n, 1));
        t.push_back(with(column("d.W", cf_data_word, 4, 2, D | ALL_SETS), 8, cnf_hex, 40));
        t.push_back(with(column("d.L", cf_data_long, 8, 4, D | ALL_SETS), 8, cnf_hex, 72));
        t.push_back(lane("d.L0", 64, 4, 4));
        t.push_back(lane("d.L1", 64, 0, 4));
        t.push_back(lane("d.Q", 128, 0, 8));
        // This table ends without a call to bits, so a 64-bit bus has no single-bit data channels.
        vocab_builder::end(t);
        s.data[3] = &t;
    }
    const char* bnames[4] = {"d.b", "d.w", "bd.l", "bd.q"};
    for (int k = 0; k < 4; ++k) {
        auto& t = s.tables.emplace_back();
        t.push_back(control(CHANNEL_KIND_HEADER));
        const int n = 1 << (k == 3 ? 3 : k);
        // The unit size n serves as size, as key and, doubled, as column width: bd.l has n 4 and a
        // width of 8. All four read from byte 20.
        t.push_back(with(column(bnames[k], cf_bus_data, 2 * n, n, D | CHF_ALL_LIST), 20, cnf_hex, n));
        vocab_builder::end(t);
        s.bdata[k] = &t;
    }
}

}  // namespace

// Rebuilds the whole vocabulary in s and may be called again. References into s.tables are held
// across later emplace_back calls, so that container must not move its elements when it grows. A
// table that others link to must be complete before its data() is taken, as a further push_back
// can reallocate the records.
void channel_vocabulary_build(channel_state& s) {
    // From here on, pointers to tables or records taken from an earlier build are dangling;
    // callers have to fetch them again from s.
    s.tables.clear();
    data_tables(s);
    const uint32_t A = CPU_SOURCES | CHF_BUS_COLUMN;

    // AAddress
    {
        auto& t = s.tables.emplace_back();
        t.push_back(control(CHANNEL_KIND_HEADER));
        t.push_back(with(column("aaddress.", cf_address, 12, 4, A | CHF_ALL_LIST), 0, channel_mask_address, caf_access));
        // The four ranges overlap and all begin at aa.0, so their rows stand together in front of
        // the 32 bits.
        t.push_back(control(CHANNEL_KIND_RANGE, "0--7", 0, 8));
        t.push_back(control(CHANNEL_KIND_RANGE, "0--15", 0, 16));
        t.push_back(control(CHANNEL_KIND_RANGE, "0--23", 0, 24));
        t.push_back(control(CHANNEL_KIND_RANGE, "0--31", 0, 32));
        // Address bits count from the bottom of each byte, the reverse of the data bits: aa.10 is
        // byte 17 with mask 0x04.
        for (int n = 0; n < 32; ++n)
            t.push_back(bit_byte(num_name("aa.", n, 1).c_str(), uint8_t(16 + n / 8), uint8_t(1u << (n % 8)),
                                 CPU_SOURCES));
        vocab_builder::end(t);
        s.aaddress = &t;
    }

    // cpu
    {
        auto& t = s.tables.emplace_back();
        // This points at the vector and not at its records, so it stays valid while rows are added
        // below.
        s.cpu = &t;
        t.push_back(control(CHANNEL_KIND_RANGE, "CPU", 0x1000, 0));
        t.push_back(column("Run", cf_run, 3, 0, CHF_CPU_SET | CHF_SRC_GENERIC | LIST_SETS));
        t.push_back(with(column("Address", cf_address, 12, 4, A | LIST_SETS | EVAL_SETS), 0, channel_mask_address,
                         caf_address));
        t.push_back(column("CYcle", cf_cycle, 7, 0, A | LIST_SETS | ALL_SETS));
        // The cpu table starts out linked to the 32-bit data and bus data tables (index 2).
        // Nothing built here links to the other widths, which are reached through s.data and
        // s.bdata.
        t.push_back(control(CHANNEL_KIND_SUBTABLE, "Data", 0, 0, s.data[2]->data()));
        t.push_back(control(CHANNEL_KIND_SUBTABLE, "BData", 0, 0, s.bdata[2]->data()));
        t.push_back(column("sYmbol", cf_symbol, 24, 0, A | CHF_VAR_WIDTH | LIST_SETS));
        t.push_back(with(column("sYmbolN", cf_symbol_n, 24, 0, A | CHF_VAR_WIDTH | CHF_ALL_LIST), 0, 0, caf_address));
        t.push_back(column("GROUP", cf_group, 12, 0, A | CHF_VAR_WIDTH | CHF_ALL_LIST));
        t.push_back(column("Var", cf_var, 30, 0, A | CHF_VAR_WIDTH | CHF_ALL_LIST));
        // The columns of the list's own evaluation: function nesting ('"'),
        // nesting with variables ('#'), the partner record and the records
        // the statistic ignores.
        t.push_back(eval_column("FUNCVar", 25, cek_func_var, '#', CPU_SOURCES | CHF_LIST_MODE, false));
        t.push_back(eval_column("FUNC", 25, cek_func, '"', CPU_SOURCES | CHF_LIST_MODE, false));
        t.push_back(eval_column("FUNCR", 7, cek_func_partner, '"', CPU_SOURCES | CHF_LIST_MODE, false));
        // Unlike the three function columns above, IGNORE has list-mode code 0, lacks
        // CHF_LIST_MODE and keeps its match, so it can be searched for.
        t.push_back(eval_column("IGNORE", 3, cek_ignore, 0, CPU_SOURCES, true));
        t.push_back(with(column("PAddress", cf_address, 12, 4, CPU_SOURCES | CHF_ALL_LIST), 0, channel_mask_address,
                         caf_flow_target));
        t.push_back(with(column("PsYmbol", cf_symbol, 24, 0, CPU_SOURCES | CHF_VAR_WIDTH), 0, 0, caf_flow_target));
        t.push_back(control(CHANNEL_KIND_SUBTABLE, "AAddress", 0, 0, s.aaddress->data()));
        t.push_back(with(column("BAddress", cf_address, 12, 4, CPU_SOURCES), 0, channel_mask_address, caf_branch));
        t.push_back(with(column("FAddress", cf_address, 12, 4, CPU_SOURCES, 0x367B), 0, channel_mask_address, caf_second));
        t.push_back(with(column("FsYmbol", cf_symbol, 24, 0, CPU_SOURCES | CHF_VAR_WIDTH, 0x367B), 0, 0, caf_second));
        t.push_back(column("FLen", cf_flen, 4, 2, CPU_SOURCES | CHF_NUMERIC, 0x367B));
        // Each message port's column and its pins, sample by sample.
        const auto port_pins = [&](int kind, uint32_t variant) {
            for (int g = 0; g < nexus_port_layouts[kind].samples; ++g)
                for (int i = 0; i < nexus_pins_per_sample(kind); ++i)
                    t.push_back(bit_key(nexus_pin_name(kind, g, i).c_str(), nexus_pin_key(kind, g, i), CHF_CPU_SET,
                                        variant));
        };
        // Two columns are called NEXUS; the variant mask tells them apart, and each is followed by
        // the pins of its own port.
        t.push_back(column("NEXUS", cf_nexus_56x, 46, 0, CHF_CPU_SET | CHF_ALL_LIST, chv_nexus_56x));
        port_pins(npk_eight, chv_nexus_56x);
        t.push_back(column("NEXUS", cf_nexus_55xx, 58, 0, CHF_CPU_SET | CHF_ALL_LIST, chv_nexus_55xx));
        port_pins(npk_wide, chv_nexus_55xx);
        // One counter serves three variants. TS0-6 take 0x180 to 0x186, the eight channels from
        // TS1O on 0x187 to 0x18E, and BS, ES and the last TS run 0x18F to 0x19D. A name added in
        // the middle shifts every later key, and the size of its range row must be raised with it.
        int64_t key = 0x180;
        t.push_back(control(CHANNEL_KIND_RANGE, "TP", 0, 7, nullptr, chv_4xx));
        key_run(t, "TS", 0, 6, 1, key, CHF_CPU_SET, chv_4xx);
        t.push_back(control(CHANNEL_KIND_RANGE, "TP", 0, 8, nullptr, chv_405));
        for (const char* n : {"TS1O", "TS2O", "TS1E", "TS2E"}) t.push_back(bit_key(n, key++, CHF_CPU_SET, chv_405));
        key_run(t, "TS", 3, 6, 1, key, CHF_CPU_SET, chv_405);
        t.push_back(control(CHANNEL_KIND_RANGE, "TP", 0, 15, nullptr, chv_440));
        key_run(t, "BS", 0, 2, 1, key, CHF_CPU_SET, chv_440);
        key_run(t, "ES", 0, 4, 1, key, CHF_CPU_SET, chv_440);
        key_run(t, "TS", 0, 6, 1, key, CHF_CPU_SET, chv_440);
        t.push_back(column("TSOURCE", cf_tsource, 10, 0, CHF_CPU_SET | CHF_SRC_ONCHIP | CHF_ALL_LIST, chv_55xx));
        t.push_back(column("TTYPE", cf_ttype, 15, 0, CHF_CPU_SET | CHF_SRC_ONCHIP | CHF_ALL_LIST, chv_55xx));
        vocab_builder::end(t);
    }

    // lines
    auto& lines = s.tables.emplace_back();
    {
        auto& t = lines;
        const uint32_t L = CHF_LINES_SET;
        // This counter runs through the whole table without a restart. RES and INT sit at a fixed
        // byte and take no key, so INTERRUPT has 0x201 and VF0 has 0x202. As position decides the
        // key, the order of the names below must stay as it is.
        int64_t key = 0x200;
        t.push_back(control(CHANNEL_KIND_RANGE, "LINES", 0x2000, 0));
        t.push_back(bit_key("WR", key++, L));
        t.push_back(bit_key("INTERRUPT", key++, L));
        t.push_back(bit_byte("RES", 5, 1, L, chv_simulator));
        t.push_back(bit_byte("INT", 5, 2, L, chv_simulator));
        for (const char* n : {"VF0", "VF1", "VF2", "VFLS0", "VFLS1", "SHOW", "PTR"}) t.push_back(bit_key(n, key++, L, 0x6E));
        // These are the only lines here with an active mask of 0; the TS and TA of other variants
        // keep the default of 1.
        for (const char* n : {"TS", "STS", "TA", "TSIZ0", "TSIZ1", "AT0", "AT2"}) t.push_back(bit_key(n, key++, L, 0x8, 0));
        t.push_back(with(column("CSHOW", cf_cshow, 6, 0, L | CHF_ALL_LIST, 0x6E), 56, 0, 0));
        for (const char* n : {"LW0", "LW1", "IW0", "IW1", "IW2", "IW3"}) t.push_back(bit_key(n, key++, L, 0x408));
        for (const char* n : {"TT0", "TT1", "TT2", "TT3", "TT4", "TC0", "TC1", "TBST", "TS"})
            t.push_back(bit_key(n, key++, L, 0x10));
        // This table is added while t still refers to the lines table, one of the places that rely
        // on stable references. It has to be closed before its data() goes into the TSIZ row.
        auto& tsiz = s.tables.emplace_back();
        tsiz.push_back(control(CHANNEL_KIND_HEADER));
        tsiz.push_back(column("tsiz", cf_tsiz, 4, 0, L | CHF_ALL_LIST, 0x80));
        // The bits count from the top of a four-bit field: tsiz.0 has mask 0x08 and tsiz.3 has
        // 0x01.
        for (int i = 0; i < 4; ++i)
            tsiz.push_back(bit_byte(num_name("tsiz.", i, 1).c_str(), 3, uint8_t(8 >> i), L, 0x80));
        vocab_builder::end(tsiz);
        t.push_back(control(CHANNEL_KIND_SUBTABLE, "TSIZ", 0, 0, tsiz.data(), 0x80));
        t.push_back(column("TT", cf_tt, 5, 0, L | CHF_ALL_LIST, 0x80));
        for (const char* n : {"BADDR27", "BADDR28"}) t.push_back(bit_key(n, key++, L, 0x80));
        key_run(t, "PWE", 0, 7, 1, key, L, 0x80);
        // Two digits give CS00 to CS11 for this variant, while the next one has CS0 to CS7.
        key_run(t, "CS", 0, 11, 2, key, L, 0x80);
        key_run(t, "TC", 0, 2, 1, key, L, 0x80);
        for (const char* n : {"POE", "BCTL0", "PGTA", "PSDCAS", "PSDWE", "PSDVAL", "PSDA10", "INTOUT", "ABB", "DBB",
                              "BR", "BG", "TEA", "TS", "TA", "TBST", "ALE", "AACK", "ARTRY", "SMI", "CPUBR", "CPUBG",
                              "CPUDBG", "WT", "CI", "L2HIT", "DP"})
            t.push_back(bit_key(n, key++, L, 0x80));
        key_run(t, "CS", 0, 7, 1, key, L, 0x100);
        key_run(t, "CAS", 0, 7, 1, key, L, 0x100);
        key_run(t, "PAR", 0, 7, 1, key, L, 0x100);
        for (const char* n : {"SDRAS", "SDCAS", "RCS0", "RCS1", "FOE", "AS", "WE", "MIV", "TRIGIN", "TRIGOUT", "CKSTP",
                              "SUSPEND", "SRESET", "TBEN", "MCP"})
            t.push_back(bit_key(n, key++, L, 0x100));
        key_run(t, "MAA", 0, 2, 1, key, L, 0x100);
        key_run(t, "IRQ", 0, 4, 1, key, L, 0x100);
        for (const char* n : {"SMI", "NMI"}) t.push_back(bit_key(n, key++, L, 0x100));
        vocab_builder::end(t);
    }

    // List options
    auto& list = s.tables.emplace_back();
    {
        // Each option's code is the bit number of its list mode; Mix (the
        // blank code) stands for Asm and Hll together.
        const struct {
            const char* name;
            uint8_t code;
        } options[] = {{"Asm", 1},      {"Mix", 32},      {"Hll", 2},     {"HllOnly", 7}, {"ADDRESS", 5},
                       {"CODE", 24},    {"Label", 0},     {"sYmbol", 3},  {"Comment", 4}, {"NoFetch", 6},
                       {"NoCycle", 13}, {"Reorder", 15},  {"TIme", 20},   {"TASK", 12},   {"DIAG", 14},
                       {"NoDummy", 10}};
        list.push_back(control(CHANNEL_KIND_HEADER));
        for (const auto& o : options) {
            channel_record r =
                column(o.name, cf_list_option, 0, 0, CHF_LIST_MODE | CHF_SRC_ONCHIP | CHF_SRC_GENERIC | CHF_TIME);
            // For an option, byte_index holds the mode code and not a place in the record. Mix has
            // 32, the character code of a blank, and must be told apart from the real bit numbers
            // before anything is shifted by it.
            r.byte_index = o.code;
            list.push_back(r);
        }
        vocab_builder::end(list);
    }

    // Trigger
    auto& trig = s.tables.emplace_back();
    {
        const uint32_t T = CHF_NEEDS_TRIGGER_UNIT;
        trig.push_back(control(CHANNEL_KIND_HEADER));
        trig.push_back(with(column("t.A", cf_record_byte, 2, 1, T | CHF_NUMERIC | CHF_ALL_LIST), 40, cnf_hex, 0));
        for (int i = 0; i < 8; ++i) trig.push_back(bit_byte(num_name("t.", i, 1).c_str(), 40, uint8_t(1u << i), T));
        trig.push_back(with(column("t.B", cf_record_byte, 2, 1, T | CHF_NUMERIC | CHF_ALL_LIST), 41, cnf_hex, 0));
        // The upper eight inputs start again at bit 0 of their own byte, so t.9 is byte 41 with
        // mask 0x02.
        for (int i = 8; i < 16; ++i) trig.push_back(bit_byte(num_name("t.", i, 1).c_str(), 41, uint8_t(1u << (i - 8)), T));
        vocab_builder::end(trig);
        s.trigger = &trig;
    }

    // Port pins of the port analyser (keys 0x40 up, unique per variant).
    auto& port = s.tables.emplace_back();
    {
        const uint32_t P = CHF_SRC_PORT;
        port.push_back(control(CHANNEL_KIND_HEADER));
        struct grp {
            const char* name;
            std::vector<std::string> pins;
            uint8_t active;
        };
        auto run = [](const char* prefix, int from, int to, int digits) {
            std::vector<std::string> v;
            for (int i = from; i <= to; ++i) v.push_back(num_name(prefix, i, digits));
            return v;
        };
        auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        // Appends the pins of one variant, first the single ones and then each group behind a
        // range row sized from its pin list. Range rows take no key.
        auto emit = [&](uint32_t variant, const std::vector<std::string>& singles, const std::vector<grp>& groups,
                        const std::vector<std::string>& low) {
            // Each variant starts again at 0x40, so the same key means different pins: 0x47 is
            // p.AAN0 for variant 0x40, after seven single pins, and p.IPA3 for variant 0x2. A
            // lookup by key must check the variant mask too.
            int64_t key = 0x40;
            // A pin gets active mask 0 if its name begins with an entry of low. The name alone
            // decides, not the group: p.IRQ3 gets 0, but p.PB30, which is listed in the p.IRQ
            // group, gets 1.
            auto active_of = [&](const std::string& n) {
                for (const auto& l : low)
                    if (n.rfind(l, 0) == 0) return uint8_t(0);
                return uint8_t(1);
            };
            for (const auto& n : singles) port.push_back(bit_key(n.c_str(), key++, P, variant, active_of(n)));
            for (const auto& g : groups) {
                port.push_back(control(CHANNEL_KIND_RANGE, g.name, 0, int(g.pins.size()), nullptr, variant));
                for (const auto& n : g.pins) port.push_back(bit_key(n.c_str(), key++, P, variant, active_of(n)));
            }
        };
        const std::vector<std::string> low = {"p.IRQ", "p.CS", "p.GPLA", "p.GPLB4", "p.WAITB"};
        emit(0x40, {"p.ACNRX1", "p.ACNTX0", "p.BCNRX0", "p.BCNTX0", "p.ECK", "p.FRZ", "p.LWP0"},
             {{"p.AAN", cat(run("p.AAN", 0, 3, 1), run("p.AAN", 48, 59, 2)), 1},
              {"p.ADDR", run("p.A", 8, 31, 2), 1},
              {"p.BAN", cat(run("p.BAN", 0, 3, 1), run("p.BAN", 48, 59, 2)), 1},
              {"p.DATA", run("p.D", 0, 31, 2), 1},
              {"p.ETRIG", run("p.ETRIG", 1, 2, 1), 1},
              {"p.IRQ", run("p.IRQ", 0, 7, 1), 0},
              {"p.MDA", cat(run("p.MDA", 11, 15, 2), run("p.MDA", 27, 31, 2)), 1},
              {"p.MPIO", run("p.MPIOB", 0, 15, 2), 1},
              {"p.MPW", {"p.MPWM0", "p.MPWM1", "p.MPWM16", "p.MPWM17", "p.MPWM18", "p.MPWM19", "p.MPWM2", "p.MPWM3"}, 1},
              {"p.PCS", run("p.PCS", 0, 6, 1), 1},
              {"p.T2CLK", {"p.T2CLKA", "p.T2CLKB"}, 1},
              {"p.TPUA", run("p.TPUA", 0, 15, 2), 1},
              {"p.TPUB", run("p.TPUB", 0, 15, 2), 1},
              {"p.TXRX", {"p.RXD1", "p.RXD2", "p.TXD1", "p.TXD2"}, 1}},
             low);
        emit(0x20, {"p.ALEB", "p.WAITB"},
             {{"p.CS", run("p.CS", 0, 7, 1), 0},
              {"p.GPLA", run("p.GPLA", 0, 5, 1), 0},
              {"p.GPLB", {"p.GPLB4"}, 0},
              {"p.IPB", run("p.IPB", 0, 7, 1), 1},
              {"p.IRQ", cat(run("p.IRQ", 0, 7, 1), {"p.PB30", "p.PB31"}), 0},
              {"p.MODCK", run("p.MODCK", 1, 2, 1), 1},
              {"p.PA", cat(run("p.PA", 4, 9, 2), run("p.PA", 12, 15, 2)), 1},
              {"p.PB", cat(run("p.PB", 16, 19, 2), run("p.PB", 22, 29, 2)), 1},
              {"p.PC", run("p.PC", 4, 15, 2), 1},
              {"p.PD", run("p.PD", 3, 15, 2), 1}},
             low);
        emit(0x2, {},
             {{"p.DP", run("p.DP", 0, 3, 1), 1},
              {"p.IPA", run("p.IPA", 0, 7, 1), 1},
              {"p.IPB", run("p.IPB", 0, 7, 1), 1},
              {"p.IRQ", cat(run("p.IRQ", 0, 4, 1), {"p.IRQ6", "p.IRQ7"}), 0},
              {"p.MODCK", run("p.MODCK", 1, 2, 1), 1},
              {"p.OP", run("p.OP", 0, 1, 1), 1},
              {"p.PA", run("p.PA", 0, 15, 2), 1},
              {"p.PB", run("p.PB", 14, 31, 2), 1},
              {"p.PC", run("p.PC", 4, 15, 2), 1},
              {"p.PD", run("p.PD", 3, 15, 2), 1}},
             low);
        vocab_builder::end(port);
        s.port_pins = &port;
    }

    // eXt of the port analyser, and of the logic-analyser probe
    auto& ext = s.tables.emplace_back();
    {
        ext.push_back(control(CHANNEL_KIND_HEADER));
        // A from of -1 marks a range that only adds its own row. The wide ranges overlap the 8-bit
        // ones, and each of x.00 to x.31 is appended just once, by its 8-bit group.
        const struct {
            const char* name;
            int count;
            int from, to;
        } groups[] = {{"x.0--31", 32, -1, -1}, {"x.0--15", 16, -1, -1}, {"x.0--7", 8, 0, 7},     {"x.8--15", 8, 8, 15},
                      {"x.16--31", 16, -1, -1}, {"x.16--23", 8, 16, 23}, {"x.24--31", 8, 24, 31}};
        for (const auto& g : groups) {
            ext.push_back(control(CHANNEL_KIND_RANGE, g.name, 0, g.count));
            // The test of g.from in the condition stops the loop at once for the -1 groups, which
            // would otherwise begin at channel -1.
            for (int i = g.from; g.from >= 0 && i <= g.to; ++i)
                ext.push_back(bit_key(num_name("x.", i, 2).c_str(), i, CHF_SRC_PORT));
        }
        for (int i = 32; i < 64; ++i) ext.push_back(bit_key(num_name("x.", i, 2).c_str(), i, CHF_SRC_PORT));
        vocab_builder::end(ext);
        s.ext_port = &ext;
        // The probe table has the same 64 keys but unpadded names, x.5 instead of x.05. The eXt
        // row of the root links to the port table; this one is handed out through s.ext_probe.
        auto& px = s.tables.emplace_back();
        px.push_back(control(CHANNEL_KIND_HEADER));
        for (int i = 0; i < 64; ++i) px.push_back(bit_key(num_name("x.", i, 1).c_str(), i, CHF_SRC_SXPROBE));
        vocab_builder::end(px);
        s.ext_probe = &px;
    }

    // Generated tables start empty: Soc, Kordian, Node, Word, Group.
    auto empty_table = [&]() -> std::vector<channel_record>& {
        // Even an empty table gets a header and an end row, so it can be linked and walked at
        // once. The root keeps the address of its first record; code that fills the table later
        // must renew that link if the vector reallocates.
        auto& t = s.tables.emplace_back();
        t.push_back(control(CHANNEL_KIND_HEADER));
        vocab_builder::end(t);
        return t;
    };
    s.soc = &empty_table();
    s.kordian = &empty_table();
    auto& node = empty_table();
    auto& word = empty_table();
    auto& group = empty_table();
    // This one gets no rows at all, not even an end, so it must not be walked before it has been
    // filled.
    s.words = &s.tables.emplace_back();

    // Dorvak, Pattern
    auto& dorvak = s.tables.emplace_back();
    dorvak.push_back(control(CHANNEL_KIND_HEADER));
    for (int i = 0; i < 16; ++i)
        dorvak.push_back(bit_key(num_name("dk.", i, 2).c_str(), channel_key_dorvak + i, CHF_SRC_DORVAK));
    dorvak.push_back(bit_key("dk.CLK", channel_key_dorvak + 16, CHF_SRC_DORVAK));
    vocab_builder::end(dorvak);
    auto& pattern = s.tables.emplace_back();
    pattern.push_back(control(CHANNEL_KIND_HEADER));
    // There are nine channels, p.0 to p.8. The last has key 8 and so the same mask 0x01 as p.0;
    // the key is what sets them apart.
    for (int i = 0; i <= 8; ++i) pattern.push_back(bit_key(num_name("p.", i, 1).c_str(), i, CHF_SRC_PATTERN));
    vocab_builder::end(pattern);
    s.pattern = &pattern;

    // TIme
    auto& time = s.tables.emplace_back();
    {
        const uint32_t T = CHF_TIME | CHF_ALL_LIST;
        time.push_back(control(CHANNEL_KIND_HEADER));
        // ti.Back is the one time column in the default list set, as ti.Zero is the one in the
        // default evaluation set.
        time.push_back(column("ti.Back", cf_time_back, 10, 8, T | CHF_DEFAULT_LIST));
        time.push_back(column("ti.Fore", cf_time_fore, 10, 8, T));
        time.push_back(column("Trigger", cf_time_trigger, 10, 8, T | CHF_ALL_EVAL));
        time.push_back(column("ti.REF", cf_time_ref, 10, 8, T | CHF_ALL_EVAL));
        time.push_back(column("ti.Zero", cf_time_zero, 10, 8, T | CHF_DEFAULT_EVAL | CHF_ALL_EVAL));
        // Call, callee and internal time of the function nesting; the time
        // since and until the last change of markers A-D.
        const uint32_t L = CHF_TIME | CHF_LIST_MODE | CHF_SRC_ONCHIP | CHF_SRC_GENERIC;
        time.push_back(eval_column("ti.FUNC", 10, cek_call_time, '"', L, true));
        time.push_back(eval_column("ti.FUNCEX", 10, cek_callee_time, '"', L, false));
        time.push_back(eval_column("ti.FUNCIN", 10, cek_internal_time, '"', L, false));
        const char* const markers = "ABCD";
        for (int i = 0; i < 4; ++i) {
            const std::string back = std::string("ti.MARK") + markers[i] + "B", fore = std::string("ti.MARK") + markers[i] + "F";
            channel_record b = eval_column(back.c_str(), 10, cek_marker_back, '!', L, true);
            channel_record f = eval_column(fore.c_str(), 10, cek_marker_fore, '!', L, true);
            // For marker columns active_mask selects the marker: 1 for A, 2 for B, 4 for C and 8
            // for D. Both directions share the key pair cek_marker_back and cek_marker_fore, so
            // without this mask the four markers could not be told apart.
            b.active_mask = f.active_mask = uint8_t(1u << i);
            time.push_back(b);
            time.push_back(f);
        }
        vocab_builder::end(time);
    }

    // FLAGs, MARK, ENERGY
    auto& flags = s.tables.emplace_back();
    {
        const uint32_t F = CHF_NEEDS_TRIGGER_UNIT;
        flags.push_back(control(CHANNEL_KIND_HEADER));
        flags.push_back(with(column("flag.all", cf_flag_all, 92, 0, F | CHF_ALL_LIST), 52, 0, 0));
        // A flag fills a byte of its own, so bit_mask stays 0 and the number goes into key: flag.3
        // is byte 47 with key 3.
        for (int i = 0; i < 8; ++i)
            flags.push_back(with(column(num_name("flag.", i, 1).c_str(), cf_flag, 8, 0, F | CHF_ALL_LIST),
                                 uint8_t(44 + i), 0, i));
        vocab_builder::end(flags);
        s.flags_table = &flags;
    }
    auto& mark = s.tables.emplace_back();
    {
        mark.push_back(control(CHANNEL_KIND_HEADER));
        mark.push_back(column("mark", cf_mark, 4, 1, CHF_SRC_GENERIC | CHF_SRC_ONCHIP | CHF_ALL_LIST | CHF_NUMERIC));
        const char* m[] = {"m.a", "m.b", "m.c", "m.d"};
        // The four markers are the upper half of byte 0, from 0x10 for m.a to 0x80 for m.d.
        for (int i = 0; i < 4; ++i)
            mark.push_back(bit_byte(m[i], 0, uint8_t(0x10 << i), CHF_SRC_GENERIC | CHF_SRC_ONCHIP));
        vocab_builder::end(mark);
        s.mark = &mark;
    }
    auto& energy = s.tables.emplace_back();
    energy.push_back(control(CHANNEL_KIND_HEADER));
    energy.push_back(column("energy.Abs", cf_energy, 10, 8, CHF_TIME));
    vocab_builder::end(energy);

    // The root table, position by position.
    auto& root = s.tables.emplace_back();
    s.root = &root;
    root.push_back(control(CHANNEL_KIND_HEADER));
    root.push_back(control(CHANNEL_KIND_EXTRA_PROMPT));
    root.push_back(control(CHANNEL_KIND_FORMATS));
    root.push_back(control(CHANNEL_KIND_OPTIONS));
    root.push_back(control(CHANNEL_KIND_SET, "DEFault", 16));
    root.push_back(control(CHANNEL_KIND_SET, "ALL", 256));
    // From here on the root stores data() pointers, so every table linked below must already have
    // its end row. Appending to one of them afterwards can move its records and leave the link
    // dangling.
    root.push_back(control(CHANNEL_KIND_INCLUDE, "cpu", 0, 0, s.cpu->data()));
    root.push_back(control(CHANNEL_KIND_INCLUDE, "lines", 0, 0, lines.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "List", 0, 0, list.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Trigger", 0, 0, trig.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Port", 0, 0, port.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "eXt", 0, 0, ext.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Soc", 0, 0, s.soc->data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Kordian", 0, 0, s.kordian->data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Dorvak", 0, 0, dorvak.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Pattern", 0, 0, pattern.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Node", 0, 0, node.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Word", 0, 0, word.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "Group", 0, 0, group.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "TIme", 0, 0, time.data()));
    root.push_back(column("LeVel", cf_level, 8, 0, CHF_NEEDS_TRIGGER_UNIT | CHF_ALL_LIST | CHF_VAR_WIDTH));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "FLAGs", 0, 0, flags.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "MARK", 0, 0, mark.data()));
    root.push_back(control(CHANNEL_KIND_SUBTABLE, "ENERGY", 0, 0, energy.data()));
    // The code ends up in the width of the record and is compared with sop_at and sop_within to
    // choose the value parser, so these numbers have to agree with the sop_ constants.
    const struct {
        const char* name;
        int code;
    } ops[] = {{"AT", 0}, {"WITHIN", 3}, {"OR", 1}, {"NOT", 2}, {"APPEAR", 4}};
    for (const auto& o : ops) root.push_back(search_operator_record(o.name, o.code));
    root.push_back(column("SAMPLE", cf_sample, 0, 0, CHF_SRC_GENERIC));
    root.push_back(with(column("SAMPLEA", cf_sample_bit, 7, 0, CHF_BIT | CHF_ALL_LIST), 0, 0x01, 0));
    root.push_back(with(column("SAMPLEJ", cf_sample_bit, 7, 0, CHF_BIT | CHF_ALL_LIST), 0, 0x10, 0));
    root.push_back(with(column("SyncClock", cf_sample_bit, 9, 0, CHF_BIT | CHF_ALL_LIST), 0, 0x20, 0));
    root.push_back(column("SPARE", cf_spare, 50, 0, CHF_ALL_LIST | CHF_SRC_GENERIC | CHF_SRC_ONCHIP));
    root.push_back(column("STREAM", cf_stream, 8, 4, CHF_ALL_LIST | CHF_SRC_GENERIC | CHF_SRC_ONCHIP));
    root.push_back(column("DIAG", cf_diag, 181, 0, CHF_ALL_LIST | CHF_SRC_GENERIC | CHF_SRC_ONCHIP));
    root.push_back(control(CHANNEL_KIND_RANGE_PROMPT));
    root.push_back(control(CHANNEL_KIND_RECORD_PROMPT));
    root.push_back(control(CHANNEL_KIND_SCALE_PROMPT));
    vocab_builder::end(root);

    // Copies the flags of the trigger, flag and mark tables, in that order, as they stand after
    // the build. Header and end rows are included, so entry i of a copy belongs to row i of its
    // table; rows added later would have no entry.
    for (int k = 0; k < 3; ++k) {
        const std::vector<channel_record>& t = k == 0 ? trig : k == 1 ? flags : mark;
        s.saved_flags[k].clear();
        for (const channel_record& r : t) s.saved_flags[k].push_back(r.flags);
    }
}

}  // namespace ksx
