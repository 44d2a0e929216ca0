#include "loaders/asap_symbols.h"

#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "symbols/addinfo.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

// --- messages ------------------------------------------------------------------------------

struct asap_out {
    int& warnings;
    std::vector<std::string>& messages;
    bool show;
};

// A rejected identifier: a warning, unless its method is a verbal table.
void reject(asap_out& out, const asap_identifier& id, const char* reason) {
    if (id.method && id.method->conversion_type == "TAB_VERB") return;
    ++out.warnings;
    const std::string text = "!!Identifier " + id.name + " not accepted because " + reason + ".";
    out.messages.push_back(text);
    if (out.show) msg_show_warning(text.c_str());
}

uint64_t axis_points(const asap_identifier& id, size_t axis) {
    size_t i = 0;
    for (auto* n = id.axes.head(); n; n = n->next, ++i)
        if (i == axis) return n->value ? n->value->max_axis_points : 0;
    return 0;
}

const asap_axis_descr* axis_at(const asap_identifier& id, size_t axis) {
    size_t i = 0;
    for (auto* n = id.axes.head(); n; n = n->next, ++i)
        if (i == axis) return n->value.get();
    return nullptr;
}

uint64_t or_one(uint64_t n) { return n ? n : 1; }

// The product of the axis point counts of axes 1 to 3 (missing or zero: 1).
uint64_t value_count(const asap_identifier& id) {
    return or_one(axis_points(id, 0)) * or_one(axis_points(id, 1)) * or_one(axis_points(id, 2));
}

// The axis an AXIS_PTS_X/Y/Z item names: 0, 1, 2.
size_t axis_of(const std::string& kind) { return size_t(kind.back() - 'X'); }

// The element count of an AXIS_PTS item: the axis's points, for an
// identifier without axes its own.
uint64_t axis_item_count(const asap_identifier& id, const std::string& kind) {
    if (id.axes.count() == 0) return id.max_axis_points;
    return axis_points(id, axis_of(kind));
}

// The items of a layout in position order.
template <class F>
void each_item(const asap_record_layout& l, F fn) {
    for (size_t i = 0; i < l.items.count(); ++i)
        if (const asap_layout_item* it = l.items.get(i)) fn(*it);
}

bool is_axis_item(const std::string& k) { return k == "AXIS_PTS_X" || k == "AXIS_PTS_Y" || k == "AXIS_PTS_Z"; }

const asap_linear* method_linear(const asap_compu_method* m) {
    if (!m) return nullptr;
    if (m->linear.linear) return &m->linear;
    if (m->tab && m->tab->linear.linear) return &m->tab->linear;
    return nullptr;
}

// Only blanks and a numeric format ('%', digits, '.').
bool plain_format(const std::string& text) {
    for (const char c : text)
        if (c != ' ' && c != '%' && c != '.' && !(c >= '0' && c <= '9')) return false;
    return true;
}

void add_conversion(symdb_state& st, uint32_t access_class, uint64_t start, uint64_t count, uint32_t size,
                    const asap_linear& linear, const std::string& text) {
    if (float_equal(linear.factor, fp_one) && fp_is_zero(linear.offset) && plain_format(text)) return;
    if (size == 0 || start > 0xFFFFFFFFu) return;
    const uint64_t bytes = (count < 2 ? 1 : count) * size;
    const uint64_t end = std::min<uint64_t>(start + bytes - 1, 0xFFFFFFFFu);
    addinfo_entry* e = addinfo_add_address_deferred(st, addinfo_scaling, uint32_t(start), access_class, uint32_t(end));
    if (!e) return;
    addinfo_set_texts(*e, text.empty() ? nullptr : text.c_str(), nullptr);
    addinfo_set_scaling(*e, linear.factor, linear.offset, false);
}

// --- conversions -----------------------------------------------------------------------------

void conversions_of(symdb_state& st, uint32_t cls, asap_out& out, const asap_identifier& id, bool skip_shown) {
    const asap_linear* lin = method_linear(id.method);
    const std::string text = id.method ? id.method->display : std::string();
    if (id.kind == asap_measurement) {
        if (id.address < 0) {
            if (!skip_shown) reject(out, id, "invalid ECU address");
            return;
        }
        if (!lin) return reject(out, id, "no linear relation");
        add_conversion(st, cls, uint64_t(id.address), id.count, id.data_type ? id.data_type->size : 0, *lin, text);
        return;
    }
    if (id.kind == asap_axis_pts) {
        if (!id.layout) {
            if (!skip_shown) reject(out, id, "invalid record layout");
            return;
        }
        if (id.address < 0) {
            if (!skip_shown) reject(out, id, "invalid ECU address");
            return;
        }
        if (!lin) return reject(out, id, "no linear relation");
        uint64_t offset = 0;
        const asap_layout_item* x = nullptr;
        each_item(*id.layout, [&](const asap_layout_item& it) {
            if (x) return;
            if (it.kind == "AXIS_PTS_X") {
                x = &it;
                return;
            }
            uint64_t n = 1;
            if (is_axis_item(it.kind)) n = id.max_axis_points;
            else if (it.kind == "FNC_VALUES") n = value_count(id);
            offset += n * it.type->size;
        });
        if (!x) return reject(out, id, "to complex record layout");
        add_conversion(st, cls, uint64_t(id.address) + offset, id.max_axis_points, x->type->size, *lin, text);
        return;
    }
    // CHARACTERISTIC.
    if (id.address < 0) {
        if (!skip_shown) reject(out, id, "invalid ECU address");
        return;
    }
    if (!lin) return reject(out, id, "no linear relation");
    if (!id.layout) {
        if (!skip_shown) reject(out, id, "invalid record layout");
        return;
    }
    uint64_t at = uint64_t(id.address);
    each_item(*id.layout, [&](const asap_layout_item& it) {
        uint64_t n = 1;
        if (it.kind == "FNC_VALUES") {
            n = value_count(id);
            add_conversion(st, cls, at, n, it.type->size, *lin, text);
        } else if (is_axis_item(it.kind)) {
            n = axis_item_count(id, it.kind);
            if (id.axes.count() == 0) {
                add_conversion(st, cls, at, n, it.type->size, *lin, text);
            } else if (const asap_axis_descr* a = axis_at(id, axis_of(it.kind))) {
                if (const asap_linear* al = method_linear(a->method))
                    add_conversion(st, cls, at, n, it.type->size, *al, a->method->display);
            }
        }
        at += n * it.type->size;
    });
}

// --- symbols ----------------------------------------------------------------------------------

struct asap_types {
    symdb_type* sbyte;
    symdb_type* sword;
    symdb_type* slong;
    symdb_type* ubyte;
    symdb_type* uword;
    symdb_type* ulong;
    symdb_type* float32;
    symdb_type* float64;
    symdb_type* void_type;
};

asap_types make_base_types(symdb_state& st) {
    auto make = [&](uint8_t code, int32_t size, const char* name, int32_t count = 0, void* base = nullptr) {
        return dwarf_predefined_type(st, code, size, count, name, base);
    };
    asap_types t{};
    t.sbyte = make(tc_signed, 1, "SBYTE");
    t.sword = make(tc_signed, 2, "SWORD");
    t.slong = make(tc_signed, 4, "SLONG");
    make(tc_signed, 2, "SLONG");
    t.ubyte = make(tc_unsigned, 1, "UBYTE");
    t.uword = make(tc_unsigned, 2, "UWORD");
    t.ulong = make(tc_unsigned, 4, "ULONG");
    make(tc_unsigned, 2, "ULONG");
    t.float32 = make(tc_float, 4, "FLOAT32_IEEE", 1);
    t.float64 = make(tc_float, 8, "FLOAT64_IEEE", 2);
    t.void_type = make(tc_void, 0, "void");
    make(symt_pointer, 4, "void *", 0, t.void_type);
    return t;
}

symdb_type* base_type(const asap_types& t, const asap_data_type* d) {
    if (!d) return t.void_type;
    const std::string& n = d->name;
    if (n == "UBYTE") return t.ubyte;
    if (n == "UWORD") return t.uword;
    if (n == "ULONG") return t.ulong;
    if (n == "SBYTE") return t.sbyte;
    if (n == "SWORD") return t.sword;
    if (n == "SLONG") return t.slong;
    if (n == "FLOAT32_IEEE") return t.float32;
    if (n == "FLOAT64_IEEE") return t.float64;
    return t.void_type;
}

int32_t clamp_size(uint64_t v) { return int32_t(std::min<uint64_t>(v, INT32_MAX)); }

symdb_type* array_of(symdb_state& st, symdb_type* element, uint64_t n) {
    auto* body = static_cast<symdb_array_body*>(symdb_alloc(st, sizeof(symdb_array_body)));
    *body = symdb_array_body{};
    body->lower = 0;
    body->upper = int32_t(std::min<uint64_t>(n, INT32_MAX) - 1);
    body->element = element;
    symdb_type h{};
    h.code = symt_array;
    h.size = clamp_size(n * uint64_t(element->size));
    h.base = body;
    return symdb_add_type(st, h, "", 0);
}

symdb_member member(symdb_state& st, const char* name, symdb_type* type, uint64_t byte_offset) {
    symdb_member m{};
    const size_t n = std::strlen(name);
    char* copy = static_cast<char*>(symdb_alloc(st, n + 1));
    std::memcpy(copy, name, n + 1);
    m.name = copy;
    m.name_length = uint16_t(n);
    m.bit_offset = uint32_t(std::min<uint64_t>(byte_offset * 8, 0xFFFFFFFFu));
    m.type = type;
    return m;
}

// The structure of a CHARACTERISTIC or AXIS_PTS from its record layout.
symdb_type* layout_struct(symdb_state& st, const asap_types& t, const asap_identifier& id) {
    std::vector<symdb_member> members;
    uint64_t offset = 0;
    each_item(*id.layout, [&](const asap_layout_item& it) {
        symdb_type* base = base_type(t, it.type);
        if (it.kind == "FNC_VALUES") {
            symdb_type* type = base;
            for (size_t a = 3; a-- > 0;)
                if (const uint64_t n = axis_points(id, a)) type = array_of(st, type, n);
            members.push_back(member(st, "FNCVALUES", type, offset));
            offset += uint64_t(uint32_t(type->size));
        } else if (is_axis_item(it.kind)) {
            const char* name = it.kind == "AXIS_PTS_X" ? "AXISPTSX" : it.kind == "AXIS_PTS_Y" ? "AXISPTSY" : "AXISPTSZ";
            const uint64_t n = axis_item_count(id, it.kind);
            symdb_type* type = n ? array_of(st, base, n) : base;
            members.push_back(member(st, name, type, offset));
            offset += uint64_t(uint32_t(type->size));
        } else if (it.kind == "RESERVED") {
            members.push_back(member(st, "RESERVED", base, offset));
            offset += it.type->size;
        } else {
            offset += it.type->size;
        }
    });
    const size_t bytes = std::max<size_t>(1, members.size()) * sizeof(symdb_member);
    auto* list = static_cast<symdb_member*>(symdb_alloc(st, bytes));
    std::memset(list, 0, bytes);
    if (!members.empty()) std::memcpy(list, members.data(), members.size() * sizeof(symdb_member));
    symdb_type h{};
    h.code = symt_struct;
    h.size = clamp_size(offset);
    h.base = list;
    h.count = int32_t(members.size());
    return symdb_add_type(st, h, "", 0);
}

void add_symbols(symdb_state& st, asap_db& db, const asap_types& t, symdb_module* global, uint32_t cls,
                 asap_out& out) {
    db.identifiers.visit([&](const std::string&, std::unique_ptr<asap_identifier>& p) {
        const asap_identifier& id = *p;
        symdb_type* type = nullptr;
        uint64_t size = 0;
        if (id.kind == asap_measurement) {
            if (id.address < 0) {
                reject(out, id, "invalid ECU address");
                return true;
            }
            type = base_type(t, id.data_type);
            if (id.count > 1) type = array_of(st, type, id.count);
            size = uint64_t(id.count) * (id.data_type ? id.data_type->size : 0);
        } else {
            if (!id.layout) {
                reject(out, id, "invalid record layout");
                return true;
            }
            if (id.address < 0) {
                reject(out, id, "invalid ECU address");
                return true;
            }
            type = layout_struct(st, t, id);
            size = uint64_t(uint32_t(type->size));
        }
        symdb_symbol s{};
        s.start = uint32_t(id.address);
        s.end = uint32_t(std::min<uint64_t>(uint64_t(id.address) + size - 1, 0xFFFFFFFFu));
        s.access_class = cls;
        s.kind = symk_variable;
        s.flags = symf_global | symf_memory;
        s.form = symform_short;
        s.parent = global;
        s.type = type;
        symdb_add_symbol(st, s, id.name.data(), int(std::min<size_t>(id.name.size(), 0xFFFF)));
        return true;
    });
}

bool load_progress(void* user, uint64_t position) {
    auto& job = *static_cast<load_job*>(user);
    job.source_position = position;
    job.progress_text = "Loading ASAP file...";
    return check_user_break_noshow() == 0;
}

}  // namespace

// --- resolution ------------------------------------------------------------------------------

void asap_resolve(asap_db& db) {
    db.compu_methods.visit([&](const std::string&, std::unique_ptr<asap_compu_method>& m) {
        if (!m->tab_ref.empty())
            if (auto* t = db.compu_tabs.find(m->tab_ref)) m->tab = t->get();
        return true;
    });
    db.identifiers.visit([&](const std::string&, std::unique_ptr<asap_identifier>& id) {
        if (auto* m = db.compu_methods.find(id->conversion)) id->method = m->get();
        if (id->kind != asap_measurement)
            if (auto* l = db.record_layouts.find(id->deposit)) id->layout = l->get();
        for (auto* n = id->axes.head(); n; n = n->next)
            if (auto* m = db.compu_methods.find(n->value->conversion)) n->value->method = m->get();
        return true;
    });
}

const asap_linear* asap_identifier_linear(const asap_identifier& id) { return method_linear(id.method); }

void asap_add_conversions(symdb_state& st, asap_db& db, uint32_t access_class, int& warnings,
                          std::vector<std::string>& messages, bool show) {
    asap_out out{warnings, messages, show};
    db.identifiers.visit([&](const std::string&, std::unique_ptr<asap_identifier>& id) {
        conversions_of(st, access_class, out, *id, false);
        return true;
    });
}

// --- Data.LOAD.ASAP2 ---------------------------------------------------------------------------

int asap_prepare(load_job& job) {
    job.text_mode = true;
    return 0;
}

void asap_options(load_job& job) {
    job.text_mode = true;
    load_parse_options(job, load_option_table);
}

int asap_load_read(load_job& job) {
    symdb_state& st = *job.symbols;
    symdb_loaded_file f{};
    f.language = 1;
    f.word = 1;
    std::strncpy(f.name, "ASAP", sizeof f.name - 1);
    symdb_add_loaded_file(st, &f);
    if (symdb_program* p = st.build.current) symdb_set_program_texts(st, p, "ASAP", nullptr, nullptr, nullptr);
    const asap_types types = make_base_types(st);
    symdb_module* global = symdb_add_global_module(st);

    std::unique_ptr<asap_db> db = asap_db_create();
    asap_scanner sc;
    sc.file = job.file;
    sc.progress = load_progress;
    sc.progress_user = &job;
    job.source_total = file_get_size64(job.file);
    job.progress_text = "Loading ASAP file...";
    asap_parse(*db, sc);
    asap_resolve(*db);
    int warnings = sc.warnings;
    asap_out out{warnings, sc.messages, true};
    add_symbols(st, *db, types, global, job.classes.data, out);
    db->identifiers.visit([&](const std::string&, std::unique_ptr<asap_identifier>& id) {
        conversions_of(st, st.load.default_class, out, *id, true);
        return true;
    });
    named_entry_index_build(st);
    if (warnings || sc.error) job.with_warnings = true;
    symdb_complete_types(st, 0);
    return 0;
}

void asap_finish(load_job&) {}

// --- sYmbol.AddInfo.LOADASAP2 ----------------------------------------------------------------------

std::string asap_add_info_file(symdb_state& st, const std::string& path, std::vector<std::string>* messages) {
    file_handle* h = file_open(path.c_str(), FILE_READ | FILE_TEXT);
    if (!h || h == file_none) {
        file_show_error();
        return "";
    }
    std::unique_ptr<asap_db> db = asap_db_create();
    asap_scanner sc;
    sc.file = h;
    msg_show_info("Loading ASAP file...");
    asap_parse(*db, sc);
    asap_resolve(*db);
    int warnings = sc.warnings;
    asap_add_conversions(st, *db, st.load.default_class, warnings, sc.messages, true);
    file_close(h);
    std::string result;
    if (!sc.error) {
        result = "ASAP2 file with " + std::to_string(db->identifiers.size()) + " identifiers loaded" +
                 (warnings ? " with warnings." : ".");
    }
    if (messages) *messages = sc.messages;
    asap_db_destroy(db);
    named_entry_index_build(st);
    return result;
}

void asap_add_info_command(symdb_state& st) {
    std::string path;
    args_file_name(path, file_kind_none | fname_optional);
    if (args_end() == exec_preview) return;
    const std::string result = asap_add_info_file(st, path, nullptr);
    if (result.empty()) raise_abort();
    msg_show_info(result.c_str());
}

}  // namespace ksx
