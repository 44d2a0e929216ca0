// CodeView type records into symdb_type records: the type map from file
// type indices to records (primitives below 4096, placeholders for indices
// referred to before their record), the leaves of the 16-bit-index,
// 32-bit-index and NUL-named forms, field lists kept aside until the end,
// and the completion and merging passes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "core/timing.h"
#include "loaders/cv_reader.h"
#include "loaders/load_frame.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"
#include "symbols/type_stage.h"

namespace ksx {

namespace {

// Exclusive bound on map indices: cv_map_index turns anything at or past it into 0, and the
// readers stop the load when their running index reaches it.
constexpr uint32_t map_limit = 10000000;
// Checked per field list before each push, so a list may hold 4000 enumerators and the 4001st ends
// the load.
constexpr size_t enumerators_max = 4000;

symdb_type* new_type(load_job& job, const symdb_type& h, const std::string& name) {
    return name.empty() ? symdb_add_type_empty(*job.symbols, h)
                        : symdb_add_type(*job.symbols, h, name.c_str(), int(name.size()));
}

// The map grown to hold index mi.
void ensure(load_job& job, uint32_t mi) {
    cv_state& s = job.exe.cv;
    if (mi < s.type_map.size()) return;
    // The bound is tested before the resize, so an index from a damaged file can't ask for a huge
    // allocation.
    if (mi >= map_limit) load_error(job, "#load_typeov");
    // Growth is to twice the index, not just past it, so rising indices don't resize each time:
    // index 8192 gives 16384 slots, index 6000000 is held to 10000000. The new slots are null,
    // which at_map and define read as "no record yet".
    s.type_map.resize(std::min<size_t>(size_t(mi) * 2, map_limit), nullptr);
}

// Gives the record at mi and puts an empty one there if the slot is null. That lets a record refer
// to an index that comes later: the pointer handed out stays good because define fills the same
// record in place.
symdb_type* at_map(load_job& job, uint32_t mi) {
    cv_state& s = job.exe.cv;
    ensure(job, mi);
    if (!s.type_map[mi]) {
        symdb_type h{};
        s.type_map[mi] = symdb_add_type_empty(*job.symbols, h);
    }
    return s.type_map[mi];
}

// Index mi stands for the target type (a modifier the symbols do not keep):
// a placeholder already handed out there takes the target's content.
void alias_type(load_job& job, uint32_t mi, symdb_type* target) {
    cv_state& s = job.exe.cv;
    ensure(job, mi);
    symdb_type* here = s.type_map[mi];
    if (here && here != target) {
        // Other records may already hold a pointer to this placeholder, so its content is replaced
        // and the slot is left pointing at it. Putting the target in the slot would leave those
        // pointers on an empty record.
        here->code = target->code;
        here->flags = target->flags;
        here->base = target->base;
        type_copy_count_or_second(*here, *target);
        here->size = target->size;
        if (target->name_length) symdb_set_record_text(*job.symbols, here, target->name, target->name_length);
    } else {
        // With no placeholder to keep, both indices share one record, so a target that is itself
        // still a placeholder shows its later content through either index.
        s.type_map[mi] = target;
    }
}

// The record for map index mi: the placeholder there, filled, or a new one.
symdb_type* define(load_job& job, uint32_t mi, const symdb_type& h, const std::string& name) {
    cv_state& s = job.exe.cv;
    ensure(job, mi);
    symdb_type* t = s.type_map[mi];
    if (!t) {
        t = new_type(job, h, name);
        s.type_map[mi] = t;
        return t;
    }
    // The placeholder is overwritten field by field so that its address, already stored as a base
    // or element elsewhere, stays the same.
    t->code = h.code;
    t->flags = h.flags;
    t->base = h.base;
    type_copy_count_or_second(*t, h);
    t->size = h.size;
    t->loader_word = h.loader_word;
    // An empty name leaves the record's text as it is, so unnamed records such as pointers and
    // arrays skip this.
    if (!name.empty()) symdb_set_record_text(*job.symbols, t, name.c_str(), int(name.size()));
    return t;
}

// Decodes one record. The cursor stands just past the leaf and moves with each read, so the order
// of the reads is the layout of the record. Values that aren't needed must still be read or
// skipped if anything behind them is.
struct record_reader {
    load_job& job;
    cv_state& s;
    cv_cursor& c;
    uint32_t mi;     // the map index this record takes
    uint16_t leaf;

    // The leaf number tells the form: 0x0005 has 16-bit indices, 0x1005 has 32-bit ones, and
    // 0x1505 passes both this test and the next, so it has 32-bit indices and NUL-ended names.
    bool wide() const { return leaf >= 0x1000; }
    bool nul_names() const { return leaf >= 0x1500; }
    uint32_t index() { return wide() ? c.u32() : c.u16(); }
    symdb_type* type(uint32_t file_index) {
        const uint32_t m = cv_map_index(job, file_index);
        return at_map(job, m);
    }
    // An empty name, or one that starts with two underscores, counts as no name. Otherwise "point"
    // becomes "struct point", or stays "point" when the cpp option is set.
    std::string tag_name(const std::string& n, const char* prefix) {
        if (n.empty() || n.rfind("__", 0) == 0) return std::string();
        return job.exe.options.cpp ? n : std::string(prefix) + n;
    }

    void pointer();
    void array();
    void structure(int code);
    void enumeration();
    void procedure(bool member);
    void field_list();
    void bitfield();
    void handle();
};

void record_reader::pointer() {
    uint32_t attr, base;
    // The two forms hold the attributes and the base index in opposite order.
    if (wide()) {
        base = c.u32();
        attr = c.u32();
    } else {
        attr = c.u16();
        base = c.u16();
    }
    // The low five bits give the pointer type and the next three the mode: attr 0x2A splits into
    // type 10 and mode 1, which makes a 4-byte reference.
    const uint32_t ptrtype = attr & 0x1F, mode = (attr >> 5) & 7;
    symdb_type h{};
    h.code = symt_pointer;
    h.size = ptrtype == 0 ? 2 : 4;
    h.base = type(base);
    if (mode == 1) h.code = symt_reference;
    // Only these two modes have a class index and a representation word after the common part.
    // Reading them for the other modes would take bytes that aren't there.
    if (mode == 2 || mode == 3) {
        h.code = mode == 2 ? symt_member_pointer : symt_member_function_pointer;
        const uint32_t cls = index();
        const uint32_t rep = c.u16();
        h.second = type(cls);
        static constexpr int8_t sizes[14] = {2, 2, 6, 4, 12, 2, 4, 8, 4, 6, 10, 4, 8, 16};
        // The representation word overrides the size taken from the pointer type: 4 selects 12
        // bytes. A value above 13 has no entry, and the earlier 2 or 4 stays.
        if (rep <= 13) h.size = sizes[rep];
    }
    define(job, mi, h, std::string());
}

void record_reader::array() {
    const uint32_t element = index(), idx = index();
    const int64_t length = c.numeric();
    symdb_type* e = type(element);
    auto* body = static_cast<symdb_array_body*>(symdb_alloc(*job.symbols, sizeof(symdb_array_body)));
    std::memset(body, 0, sizeof *body);
    const int32_t esize = e->size;
    body->lower = 0;
    // The upper bound is the element count less one: 40 bytes of 4-byte elements give 9. An
    // element size below 1, as an unfilled placeholder has, gives -1 and avoids a division by
    // zero.
    body->upper = esize < 1 ? -1 : int32_t(length / esize - 1);
    body->element = e;
    body->index = idx ? type(idx) : nullptr;
    symdb_type h{};
    h.code = symt_array;
    h.size = int32_t(length);
    // An array's base points to this body and not to a type; the element type is reached through
    // the body.
    h.base = body;
    define(job, mi, h, std::string());
}

// Reads a struct or union head. The members are not attached here, since their field list is only
// looked up in cv_complete_types; until then the record is queued with the list's map index.
void record_reader::structure(int code) {
    const uint32_t count = c.u16();
    uint32_t field = 0, property = 0;
    if (wide()) {
        property = c.u16();
        field = c.u32();
        // Struct leaves have two further type indices here that unions lack, 8 bytes in this form
        // and 4 in the narrow one. They must be passed over or the size would be read from the
        // wrong place.
        if (code == symt_struct) c.skip(8);
    } else {
        field = c.u16();
        property = c.u16();
        if (code == symt_struct) c.skip(4);
    }
    const int64_t size = c.numeric();
    const std::string name = tag_name(c.name(nul_names()), code == symt_struct ? "struct " : "union ");
    // A missing field list is accepted only when the record claims no members.
    if (field == 0 && count != 0) load_error_wrong_item(job);
    symdb_type h{};
    h.code = uint8_t(code);
    h.flags = symtf_named;
    h.size = int32_t(size);
    h.count = int32_t(count);
    // Bit 0x80 of the property word marks a declaration whose body is elsewhere. The lazy flag
    // stays on the record until cv_merge_struct_types has looked for a fuller one of the same
    // name.
    if (wide() && (property & 0x80)) {
        h.flags = symtf_named | symtf_lazy;
        s.merge_structs = true;
    }
    const uint32_t fl = field ? cv_map_index(job, field) : 0;
    // The list's map index is parked in loader_word while the type is pending; cv_complete_types
    // sets it back to 0.
    h.loader_word = fl;
    symdb_type* t = define(job, mi, h, name);
    s.pending.push_back({t, fl});
}

void record_reader::enumeration() {
    const uint32_t count = c.u16();
    uint32_t underlying, field;
    if (wide()) {
        c.u16();
        underlying = c.u32();
        field = c.u32();
    } else {
        underlying = c.u16();
        field = c.u16();
        c.u16();
    }
    const std::string name = tag_name(c.name(nul_names()), "enum ");
    // Stricter than for structs: an enum needs a field list index even when its count is 0.
    if (field == 0) load_error_wrong_item(job);
    symdb_type* u = type(underlying);
    symdb_type h{};
    h.code = symt_enum;
    h.flags = symtf_named;
    h.size = u->size;
    // Bit 0x2000000 records an unsigned underlying type, code 3 being what cv_init_types gives the
    // unsigned primitives. Three enumerators over unsigned int give 0x2000003. cv_complete_types
    // takes the count from the low 24 bits and carries the bit over.
    h.count = int32_t(count) | (u->code == 3 ? 0x2000000 : 0);
    h.base = u;
    const uint32_t fl = cv_map_index(job, field);
    h.loader_word = fl;
    symdb_type* t = define(job, mi, h, name);
    s.pending.push_back({t, fl});
}

// Only the return type is used; the rest of the record stays unread, which does no harm because
// the caller has bounded the cursor to this record.
void record_reader::procedure(bool member) {
    const uint32_t ret = index();
    symdb_type h{};
    h.code = symt_function;
    // A return index of 0 means void, and so does a plain procedure that names itself as its
    // return type. Without that test the record would have itself as base, and a walk down the
    // bases would not end.
    const bool void_return = ret == 0 || (!member && cv_map_index(job, ret) == mi);
    h.base = void_return ? s.void_type : type(ret);
    define(job, mi, h, std::string());
}

void record_reader::bitfield() {
    cv_bitfield b;
    if (wide()) {
        b.base = cv_map_index(job, c.u32());
        b.length = c.u8();
        b.position = c.u8();
    } else {
        b.length = c.u8();
        b.position = c.u8();
        b.base = cv_map_index(job, c.u16());
    }
    // No type record is made for a bitfield. A member refers to it by map index, and
    // cv_complete_types swaps in the base type with the position and length kept here.
    s.bitfields[mi] = b;
}

// Collects a field list without making any records. Types stay map indices, because a member may
// name a bitfield or a type whose record hasn't been read yet.
void record_reader::field_list() {
    cv_field_list list;
    bool others = false;
    bool first = true;
    while (c.left() >= 2) {
        const uint8_t pad = c.p[c.pos];
        // A byte from 0xF1 up is padding, and its low four bits count the bytes to skip with
        // itself included: 0xF3 skips three. Since 0xF0 is left out, the skip is at least 1 and
        // the loop moves on.
        if (pad > 0xF0) {
            c.skip(pad & 0x0F);
            continue;
        }
        const uint16_t sub = c.u16();
        const bool w = sub >= 0x1000;
        const bool nul = sub >= 0x1500;
        auto ti = [&]() { return cv_map_index(job, w ? c.u32() : c.u16()); };
        auto access = [](uint32_t attr) -> uint8_t {
            const uint32_t a = attr & 3;
            return a == 1 ? symmf_private : a == 2 ? symmf_protected : 0;
        };
        // The first entry fixes the kind of the whole list. cv_complete_types checks this flag
        // against the type that asks for the list, so an enum can't take a struct's members.
        if (first) list.enumerators = sub == 0x0403 || sub == 0x1502;
        first = false;
        if (list.enumerators) {
            if (sub == 0x0405 || sub == 0x1404) {
                if (w) c.u16();
                list.continuation = ti();
                continue;
            }
            if (sub != 0x0403 && sub != 0x1502) load_error_wrong_item(job);
            // The attribute word is read only to get past it; enumerators keep no access.
            c.u16();
            cv_enumerator e;
            e.value = int32_t(c.numeric());
            e.name = c.name(nul);
            if (list.values.size() >= enumerators_max) load_error_wrong_item(job);
            list.values.push_back(std::move(e));
            continue;
        }
        cv_member m;
        switch (sub) {
        case 0x0400:
        case 0x1400: {
            // Base classes have to come before the first data member, static member or method; a
            // later one ends the load.
            if (others) load_error_wrong_item(job);
            uint32_t attr;
            if (w) {
                attr = c.u16();
                m.type = ti();
            } else {
                m.type = ti();
                attr = c.u16();
            }
            m.kind = 1;
            m.access = access(attr);
            m.offset = c.numeric();
            list.members.push_back(std::move(m));
            break;
        }
        case 0x0401:
        case 0x0402:
        case 0x1401:
        case 0x1402: {
            if (others) load_error_wrong_item(job);
            uint32_t attr = 0;
            if (w) attr = c.u16();
            m.type = ti();
            // A virtual base has a second type index, that of the pointer through which it is
            // found. The offset below belongs to that pointer, and cv_complete_types makes a
            // hidden member out of the pair.
            m.vbptr_type = ti();
            // In the narrow form the attributes come behind both indices, in the wide one ahead of
            // them.
            if (!w) attr = c.u16();
            m.kind = 2;
            m.access = access(attr);
            m.offset = c.numeric();
            m.index = c.numeric();
            list.members.push_back(std::move(m));
            break;
        }
        case 0x0405:
        case 0x1404:
            if (w) c.u16();
            // The list goes on in another record. Only its index is kept, and cv_complete_types
            // follows the chain.
            list.continuation = ti();
            break;
        case 0x0406:
        case 0x1405:
        case 0x150D: {
            others = true;
            uint32_t attr;
            if (w) {
                attr = c.u16();
                m.type = ti();
            } else {
                m.type = ti();
                attr = c.u16();
            }
            m.access = access(attr);
            m.offset = c.numeric();
            m.name = c.name(nul);
            list.members.push_back(std::move(m));
            break;
        }
        case 0x0407:
        case 0x1406:
        case 0x150E: {
            others = true;
            uint32_t attr;
            if (w) {
                attr = c.u16();
                m.type = ti();
            } else {
                m.type = ti();
                attr = c.u16();
            }
            m.kind = 3;
            // A static member has no offset in the record, so the name follows the type and
            // attributes directly.
            m.access = uint8_t(access(attr) | symmf_static);
            m.name = c.name(nul);
            list.members.push_back(std::move(m));
            break;
        }
        case 0x0408:
        case 0x1407: {
            others = true;
            // A group of overloads gives a count and an index to its method list. Both are dropped
            // but must be read to reach the name, and the access stays 0 because it isn't given
            // here.
            c.u16();
            ti();
            list.methods.push_back({c.name(nul), 0});
            break;
        }
        case 0x140B: {
            others = true;
            const uint32_t attr = c.u16();
            c.u32();
            const uint32_t property = (attr >> 2) & 7;
            // Only properties 4 and 6 are followed by four more bytes before the name. With attr
            // 0x13, bits 2 to 4 give 4, so the extra value is read; skipping it would make the
            // name start four bytes early.
            if (property == 4 || property == 6) c.u32();
            list.methods.push_back({c.name(nul), access(attr)});
            break;
        }
        // These entries add nothing to the list, but their fields have lengths of their own, so
        // they are read through to find the next entry.
        case 0x0409:
        case 0x1408:
            if (w) c.u16();
            ti();
            c.name(nul);
            break;
        case 0x040A:
        case 0x1409:
            if (w) c.u16();
            ti();
            break;
        default: load_error_wrong_item(job);
        }
    }
    s.field_lists[mi] = std::move(list);
}

void record_reader::handle() {
    switch (leaf) {
    case 0x0001:
    case 0x1001: {
        uint32_t modified;
        if (wide()) {
            modified = c.u32();
        } else {
            // The narrow form has a word of attributes ahead of the index. In the wide form the
            // index comes first and what follows is left unread.
            c.u16();
            modified = c.u16();
        }
        symdb_type* target = type(modified);
        alias_type(job, mi, target);
        break;
    }
    case 0x0002:
    case 0x1002: pointer(); break;
    case 0x0003:
    case 0x1003:
    case 0x1503: array(); break;
    case 0x0004:
    case 0x0005:
    case 0x1004:
    case 0x1005:
    case 0x1504:
    case 0x1505: structure(symt_struct); break;
    case 0x0006:
    case 0x1006:
    case 0x1506: structure(symt_union); break;
    case 0x0007:
    case 0x1007:
    case 0x1507: enumeration(); break;
    case 0x0008:
    case 0x1008: procedure(false); break;
    case 0x0009:
    case 0x1009: procedure(true); break;
    case 0x0204:
    case 0x1203:
        // An empty list isn't stored, so a type that refers to it with a nonzero count is treated
        // as having no list.
        if (c.left() > 0) field_list();
        break;
    case 0x0206:
    case 0x1205: bitfield(); break;
    // These leaves make no record, but their index is already used up by the caller, which keeps
    // the numbers of the records after them right.
    case 0x000A:
    case 0x0016:
    case 0x0201:
    case 0x0205:
    case 0x0207:
    case 0x1201:
    case 0x1204:
    case 0x1206: break;
    // A leaf outside the known set stops the load instead of being skipped.
    default: load_error_wrong_item(job);
    }
}

// The Borland form: the leaves of the 16-bit-index form with u32 type
// indices and names by number in the name table; fields at fixed
// offsets from the leaf.
struct borland_reader {
    load_job& job;
    cv_state& s;
    cv_cursor& c;   // over the record, the leaf at 0
    uint32_t mi;

    // These helpers move the cursor to an absolute offset and leave it just past the value.
    // field_list counts on that: after numeric_at, c.pos is where the next entry starts.
    uint32_t u32_at(size_t at) {
        c.pos = at;
        return c.u32();
    }
    uint16_t u16_at(size_t at) {
        c.pos = at;
        return c.u16();
    }
    uint8_t u8_at(size_t at) {
        c.pos = at;
        return c.u8();
    }
    int64_t numeric_at(size_t at) {
        c.pos = at;
        return c.numeric();
    }
    uint32_t map(uint32_t index) { return cv_map_index(job, index); }
    symdb_type* type(uint32_t index) { return at_map(job, map(index)); }
    // 0: no name; else the table's entry, which must exist.
    std::string name(uint32_t number) {
        if (number == 0) return std::string();
        // Numbers start at 1, so number 1 is names[0] and the table's size is itself a valid
        // number.
        if (number > s.names.size()) load_error_wrong_item(job);
        return s.names[number - 1];
    }
    void tag(int code, uint32_t count, uint32_t field, uint32_t number, int64_t size) {
        if (field == 0 && count != 0) load_error_wrong_item(job);
        const std::string n = name(number);
        symdb_type h{};
        h.code = uint8_t(code);
        // The named flag depends on the name here, and the name goes in without a "struct " or
        // "union " prefix, unlike in record_reader.
        h.flags = n.empty() ? 0 : symtf_named;
        h.size = int32_t(size);
        h.count = int32_t(count);
        const uint32_t fl = field ? map(field) : 0;
        h.loader_word = fl;
        s.pending.push_back({define(job, mi, h, n), fl});
    }
    void field_list();
    void handle(uint16_t leaf);
};

void borland_reader::field_list() {
    cv_field_list list;
    bool others = false, first = true;
    auto access = [](uint32_t attr) -> uint8_t {
        const uint32_t a = attr & 3;
        return a == 1 ? symmf_private : a == 2 ? symmf_protected : 0;
    };
    // Offset 0 holds the leaf, so the entries start at 2. From here "at" marks the start of the
    // current entry, and every case has to move it past the entry.
    size_t at = 2;
    while (at + 2 <= c.size) {
        const uint8_t pad = c.p[at];
        if (pad > 0xF0) {
            at += pad & 0x0F;
            continue;
        }
        const uint16_t sub = u16_at(at);
        if (first) list.enumerators = sub == 0x0403;
        first = false;
        cv_member m;
        switch (sub) {
        case 0x0400:
            // Bases must come first, and they can't stand in a list that began with an enumerator.
            if (others || list.enumerators) load_error_wrong_item(job);
            m.kind = 1;
            m.type = map(u32_at(at + 2));
            m.access = access(u16_at(at + 6));
            m.offset = numeric_at(at + 8);
            list.members.push_back(std::move(m));
            at = c.pos;
            break;
        case 0x0401:
        case 0x0402:
            if (others || list.enumerators) load_error_wrong_item(job);
            m.kind = 2;
            m.type = map(u32_at(at + 2));
            m.vbptr_type = map(u32_at(at + 6));
            m.access = access(u16_at(at + 10));
            m.offset = numeric_at(at + 12);
            // The second number starts where the first ended. The length of a numeric varies, so
            // it is read from the cursor and not from a fixed offset.
            m.index = c.numeric();
            list.members.push_back(std::move(m));
            at = c.pos;
            break;
        case 0x0403: {
            if (!list.enumerators) load_error_wrong_item(job);
            const uint32_t number = u32_at(at + 4);
            // An enumerator must have a name, so 0 is refused here although name() would accept
            // it.
            if (number == 0 || number > s.names.size()) load_error_wrong_item(job);
            cv_enumerator e;
            e.name = s.names[number - 1];
            e.value = int32_t(numeric_at(at + 12));
            if (list.values.size() >= enumerators_max) load_error_wrong_item(job);
            list.values.push_back(std::move(e));
            at = c.pos;
            break;
        }
        case 0x0405:
            list.continuation = map(u32_at(at + 2));
            // Two bytes of leaf and four of index.
            at += 6;
            break;
        case 0x0406: {
            if (list.enumerators) load_error_wrong_item(job);
            others = true;
            m.type = map(u32_at(at + 2));
            m.access = access(u16_at(at + 6));
            const uint32_t number = u32_at(at + 8);
            // An empty name would be replaced by the name of the member's type in
            // cv_complete_types, so a member without one gets a text of its own.
            m.name = number ? name(number) : std::string("unnamed");
            m.offset = numeric_at(at + 16);
            list.members.push_back(std::move(m));
            at = c.pos;
            break;
        }
        case 0x0407: {
            if (list.enumerators) load_error_wrong_item(job);
            others = true;
            m.kind = 3;
            m.type = map(u32_at(at + 2));
            m.access = uint8_t(access(u16_at(at + 6)) | symmf_static);
            const uint32_t number = u32_at(at + 8);
            if (number == 0) load_error_wrong_item(job);
            m.name = name(number);
            list.members.push_back(std::move(m));
            // This entry has a fixed length, so the position moves by a constant and not to the
            // cursor, which stands at 12 after the name number.
            at += 16;
            break;
        }
        case 0x0408: {
            if (list.enumerators) load_error_wrong_item(job);
            others = true;
            const uint32_t number = u32_at(at + 8);
            if (number == 0) load_error_wrong_item(job);
            list.methods.push_back({name(number), 0});
            at += 12;
            break;
        }
        case 0x0409: at += 14; break;
        case 0x040A: at += 8; break;
        default: load_error_wrong_item(job);
        }
        // The entries of fixed length move on without reading all their bytes, so one cut off by
        // the end of the record is caught here.
        if (at > c.size) load_error_wrong_item(job);
    }
    s.field_lists[mi] = std::move(list);
}

void borland_reader::handle(uint16_t leaf) {
    switch (leaf) {
    case 0x0001: {
        symdb_type* target = type(u32_at(4));
        alias_type(job, mi, target);
        break;
    }
    case 0x0002: {
        // As in record_reader::pointer, the low five bits are the pointer type and the upper three
        // the mode: 0x2A is a 4-byte reference.
        const uint32_t attr = u8_at(2);
        const uint32_t mode = (attr >> 5) & 7;
        symdb_type h{};
        h.code = mode == 1 ? symt_reference
                 : mode == 2 ? symt_member_pointer
                 : mode == 3 ? symt_member_function_pointer
                             : symt_pointer;
        h.size = (attr & 0x1F) ? 4 : 2;
        h.base = type(u32_at(4));
        define(job, mi, h, std::string());
        break;
    }
    case 0x0003: {
        symdb_type* e = type(u32_at(2));
        const uint32_t idx = u32_at(6);
        const int64_t length = numeric_at(14);
        auto* body = static_cast<symdb_array_body*>(symdb_alloc(*job.symbols, sizeof(symdb_array_body)));
        std::memset(body, 0, sizeof *body);
        // Same rule as in record_reader::array: 40 bytes of 4-byte elements give 9, and an element
        // without a size gives -1.
        body->upper = e->size < 1 ? -1 : int32_t(length / e->size - 1);
        body->element = e;
        body->index = idx ? type(idx) : nullptr;
        symdb_type h{};
        h.code = symt_array;
        h.size = int32_t(length);
        h.base = body;
        define(job, mi, h, std::string());
        break;
    }
    case 0x0004:
    case 0x0005: {
        const uint32_t count = u16_at(2), field = u32_at(4), number = u32_at(22);
        // The size is a numeric of varying length at the end of the record, behind the fields with
        // fixed offsets.
        tag(symt_struct, count, field, number, numeric_at(26));
        break;
    }
    case 0x0006: {
        const uint32_t count = u16_at(2), field = u32_at(4), number = u32_at(14);
        tag(symt_union, count, field, number, numeric_at(18));
        break;
    }
    case 0x0007: {
        const uint32_t count = u16_at(2), underlying = u32_at(4), field = u32_at(8), number = u32_at(16);
        if (field == 0) load_error_wrong_item(job);
        const std::string n = name(number);
        symdb_type* u = type(underlying);
        symdb_type h{};
        h.code = symt_enum;
        h.flags = n.empty() ? 0 : symtf_named;
        h.size = u->size;
        h.count = int32_t(count) | (u->code == 3 ? 0x2000000 : 0);
        h.base = u;
        const uint32_t fl = map(field);
        h.loader_word = fl;
        s.pending.push_back({define(job, mi, h, n), fl});
        break;
    }
    case 0x0008:
    case 0x0009: {
        const uint32_t ret = u32_at(2);
        symdb_type h{};
        h.code = symt_function;
        // A self-reference counts as void for leaf 0x0008 only, matching procedure(false) in
        // record_reader.
        const bool void_return = ret == 0 || (leaf == 0x0008 && map(ret) == mi);
        h.base = void_return ? s.void_type : type(ret);
        define(job, mi, h, std::string());
        break;
    }
    case 0x0204:
        // The leaf alone takes two bytes, so a record of that size has no entries and no list is
        // stored.
        if (c.size > 2) field_list();
        break;
    case 0x0206: {
        cv_bitfield b;
        b.length = u8_at(2);
        b.position = u8_at(3);
        b.base = map(u32_at(4));
        s.bitfields[mi] = b;
        break;
    }
    case 0x000A:
    case 0x000E:
    case 0x0201:
    case 0x0205:
    case 0x0207: break;
    default: load_error_wrong_item(job);
    }
}

// Looks up without creating anything, unlike at_map: an index outside the map or with an empty
// slot gives the unknown type. The completion pass uses it so that no new placeholders arise
// there.
symdb_type* map_type(load_job& job, uint32_t mi) {
    cv_state& s = job.exe.cv;
    return mi < s.type_map.size() && s.type_map[mi] ? s.type_map[mi] : s.unknown;
}

std::string type_name(const symdb_type* t) { return t ? std::string(t->name ? t->name : "", t->name_length) : ""; }

const char* pool_copy(load_job& job, const std::string& text) {
    // The copy goes into the symbols' own storage and takes the ending NUL along, so the records
    // don't point into strings held by the field lists.
    char* p = static_cast<char*>(symdb_alloc(*job.symbols, text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

}  // namespace

// Turns a file index into a map index. Primitives pass unchanged, indices below 0x1000000 move by
// type_offset, and those up to 0x1FFFFFF lose the top bits and move by stream_type_offset. With
// type_offset 0x200, 0x1005 becomes 0x1205. Anything else gives 0, a slot that cv_init_types sets
// to the unknown type.
uint32_t cv_map_index(const load_job& job, uint32_t index) {
    const cv_state& s = job.exe.cv;
    if (index < 4096) return index;
    int64_t m;
    if (index < 0x1000000) m = int64_t(index) + s.type_offset;
    else if (index < 0x2000000) m = int64_t(index & 0xFFFFFF) + s.stream_type_offset;
    else return 0;
    // The sum is made in 64 signed bits so that a negative offset or a large index can be tested
    // here without wrapping round.
    if (m < 0 || m >= int64_t(map_limit)) return 0;
    return uint32_t(m);
}

symdb_type* cv_type_at(load_job& job, uint32_t index) { return at_map(job, cv_map_index(job, index)); }

int32_t cv_type_size(const symdb_type* t) { return t ? t->size : 0; }

// Has to run before any record is read: the readers need void_type, the filled primitive slots and
// the starting index set here.
void cv_init_types(load_job& job) {
    cv_state& s = job.exe.cv;
    symdb_state& st = *job.symbols;
    const bool wide = job.exe.image32;
    s.pointer_size = wide ? 4 : 2;
    s.type_map.assign(8192, nullptr);
    symdb_type u{};
    u.flags = 0x40;
    s.unknown = symdb_add_type(st, u, "UNKNOWN TYPE", 12);
    // Every primitive slot gets the unknown type first, so a primitive number not listed below
    // resolves to it and at_map makes no placeholder in this range.
    for (uint32_t i = 0; i < 4096; ++i) s.type_map[i] = s.unknown;
    auto make = [&](uint32_t index, const char* name, uint8_t code, int32_t size, int32_t count = 0) {
        symdb_type h{};
        h.code = code;
        h.size = size;
        h.count = count;
        h.flags = symtf_named;
        symdb_type* t = symdb_add_type(st, h, name, int(std::strlen(name)));
        s.type_map[index] = t;
        return t;
    };
    s.void_type = make(0x03, "void", 13, 0);
    symdb_type* ch = make(0x10, "char", 2, 1);
    // Both character numbers share one record.
    s.type_map[0x70] = ch;
    make(0x11, "short", 2, 2);
    make(0x71, "wchar", 2, 2);
    make(0x72, "int", 2, 2);
    make(0x74, "int", 2, 4);
    make(0x12, "long", 2, 4);
    make(0x13, "long long", 2, 8);
    make(0x20, "unsigned char", 3, 1);
    make(0x21, "unsigned short", 3, 2);
    make(0x73, "unsigned int", 3, 2);
    make(0x75, "unsigned int", 3, 4);
    make(0x22, "unsigned long", 3, 4);
    make(0x23, "unsigned long long", 3, 8);
    make(0x40, "float", 8, 4, 1);
    make(0x41, "double", 8, 8, 2);
    // Stands in as the type of every method in cv_complete_types, as the field lists keep only a
    // method's name and access.
    symdb_type f{};
    f.code = symt_function;
    f.base = s.void_type;
    f.flags = symtf_named;
    s.void_function = symdb_add_type(st, f, "void ()", 7);
    symdb_type cp{};
    cp.code = symt_pointer;
    cp.size = 4;
    cp.base = ch;
    cp.flags = symtf_named;
    symdb_type* char_pointer = symdb_add_type(st, cp, "char *", 6);
    for (uint32_t p : {0x03u, 0x10u, 0x20u, 0x70u, 0x72u, 0x73u, 0x11u, 0x21u, 0x74u, 0x75u, 0x12u, 0x22u, 0x40u,
                       0x41u})
        for (uint32_t mode = 1; mode <= 4; ++mode) {
            symdb_type h{};
            h.code = symt_pointer;
            h.flags = 0x40;
            h.size = mode == 1 ? 2 : 4;
            h.base = s.type_map[p];
            s.type_map[p + mode * 0x100] = symdb_add_type_empty(st, h);
        }
    if (symdb_program* prog = st.build.current) {
        auto& b = prog->base_types;
        b[symbt_void] = s.void_type;
        b[symbt_bool] = b[symbt_character] = b[symbt_char] = ch;
        b[symbt_short] = s.type_map[0x11];
        // The width of int follows the image: 4 bytes for a 32-bit one, 2 otherwise.
        b[symbt_int] = s.type_map[wide ? 0x74 : 0x72];
        b[symbt_long] = s.type_map[0x12];
        b[symbt_long_long] = s.type_map[0x13];
        b[symbt_unsigned_char] = s.type_map[0x20];
        b[symbt_unsigned_short] = s.type_map[0x21];
        b[symbt_unsigned_int] = s.type_map[wide ? 0x75 : 0x73];
        b[symbt_unsigned_long] = s.type_map[0x22];
        b[symbt_unsigned_long_long] = s.type_map[0x23];
        b[symbt_float] = s.type_map[0x40];
        b[symbt_double] = s.type_map[0x41];
        b[symbt_pointer] = b[symbt_pointer2] = char_pointer;
    }
    // The readers add one before they use the index, so the first record gets 4096.
    s.next_index = 4095;
}

// Reads records until none are left (0) or the deadline has passed (1). The position is kept in
// the job's state, so after a 1 the next call goes on with the following record. With global set,
// the offset table gives the order; otherwise the records lie one after another from s.pos.
int cv_read_types(load_job& job, bool global, uint32_t deadline) {
    cv_state& s = job.exe.cv;
    int since = 0;
    for (;;) {
        size_t at;
        if (global) {
            if (s.global_index >= s.global_offsets.size()) return 0;
            at = size_t(s.global_base) + s.global_offsets[s.global_index++];
        } else {
            if (s.pos + 2 > s.data.size()) return 0;
            at = s.pos;
        }
        cv_cursor head{job, s.data.data(), s.data.size(), at};
        const uint32_t length = head.u16();
        // The length doesn't count its own two bytes but does count the leaf, so anything under 2
        // can't be a record.
        if (length < 2 || length > head.left()) load_error_wrong_item(job);
        // The cursor covers this record only, so its end is the record's end and not the end of
        // the data.
        cv_cursor c{job, s.data.data() + head.pos, length};
        // Set before the record is handled: a record at 100 with length 14 puts the next one at
        // 116, however much of it the handler reads.
        if (!global) s.pos = head.pos + length;
        const uint16_t leaf = c.u16();
        // Counted for each record, ignored leaves included, since other records refer to them by
        // position.
        ++s.next_index;
        if (s.next_index >= map_limit) load_error(job, "#load_typeov");
        record_reader r{job, s, c, s.next_index, leaf};
        r.handle();
        // The clock is read once per 100 records to keep the loop quick, so a call handles at
        // least 100 before it gives up. The signed difference survives a wrap of the clock:
        // deadline 0xFFFFFFF0 and time 0x10 give 32, which is past.
        if (++since % 100 == 0 && int32_t(job.frame.clock_ms() - deadline) > 0) return 1;
    }
}

// Works like cv_read_types, with the same return values and the same resuming, but only through
// the offset table and with record length capped at 16384.
int cv_read_borland_types(load_job& job, uint32_t deadline) {
    cv_state& s = job.exe.cv;
    int since = 0;
    while (s.global_index < s.global_offsets.size()) {
        const size_t at = size_t(s.global_base) + s.global_offsets[s.global_index++];
        cv_cursor head{job, s.data.data(), s.data.size(), at};
        const uint32_t length = head.u16();
        if (length < 2 || length > 16384 || length > head.left()) load_error_wrong_item(job);
        // The cursor starts on the leaf, since borland_reader counts its offsets from there.
        cv_cursor c{job, s.data.data() + head.pos, length};
        const uint16_t leaf = c.u16();
        ++s.next_index;
        if (s.next_index >= map_limit) load_error(job, "#load_typeov");
        borland_reader r{job, s, c, s.next_index};
        r.handle(leaf);
        if (++since % 100 == 0 && int32_t(job.frame.clock_ms() - deadline) > 0) return 1;
    }
    return 0;
}

// Gives each pending struct, union and enum its members. It must run after all type records are
// read, because field lists, bitfields and member types are looked up by map index here and a
// missing one isn't waited for. A bad list empties its type and warns, while the load goes on.
void cv_complete_types(load_job& job) {
    cv_state& s = job.exe.cv;
    symdb_state& st = *job.symbols;
    int since = 0;
    for (const cv_pending_type& pt : s.pending) {
        if (++since % 100 == 0) link_poll_throttled();
        symdb_type* t = pt.type;
        // An enum's count also holds the unsigned bit, so the two are taken apart first and joined
        // again when the real number is known.
        const int32_t count = t->code == symt_enum ? (t->count & 0xFFFFFF) : t->count;
        const int32_t unsigned_bit = t->code == symt_enum ? (t->count & 0x2000000) : 0;
        t->loader_word = 0;
        if (count == 0) {
            t->count = unsigned_bit;
            // While pending, an enum's base is its underlying type. A finished enum has its
            // enumerators there, so with none it must become null, or the type would be read as
            // enumerators.
            t->base = t->code == symt_enum ? nullptr : t->base;
            continue;
        }
        auto list_at = [&](uint32_t mi) -> const cv_field_list* {
            auto it = s.field_lists.find(mi);
            return it == s.field_lists.end() ? nullptr : &it->second;
        };
        const cv_field_list* first = list_at(pt.field_list);
        const bool want_enum = t->code == symt_enum;
        // The list may be absent, or be of the other kind; using it then would mix members and
        // enumerators.
        if (!first || first->enumerators != want_enum) {
            load_warn_inconsistent_at(job, 101);
            t->count = unsigned_bit;
            t->base = nullptr;
            continue;
        }
        if (want_enum) {
            // The extra byte keeps the request above zero for an empty list.
            auto* e = static_cast<symdb_enumerator*>(symdb_alloc(st, sizeof(symdb_enumerator) * first->values.size() + 1));
            for (size_t i = 0; i < first->values.size(); ++i) {
                e[i].value = first->values[i].value;
                e[i].name = pool_copy(job, first->values[i].name);
                e[i].name_length = uint16_t(first->values[i].name.size());
            }
            t->base = e;
            // The count comes from the list and not from the record, so it matches the array just
            // built.
            t->count = int32_t(first->values.size()) | unsigned_bit;
            continue;
        }
        // The chain of lists joined by LF_INDEX, bases first.
        std::vector<const cv_member*> bases, others;
        std::vector<const cv_method*> methods;
        bool broken = false;
        int guard = 0;
        for (const cv_field_list* l = first; l; l = l->continuation ? list_at(l->continuation) : nullptr) {
            // Lists that continue into each other would go round for ever; more than 1000 in a
            // chain counts as broken.
            if (l->enumerators || ++guard > 1000) {
                broken = true;
                break;
            }
            // Bases and other members are sorted apart, each keeping the file's order, so that the
            // bases of all joined lists come first.
            for (const cv_member& m : l->members) (m.kind == 1 || m.kind == 2 ? bases : others).push_back(&m);
            for (const cv_method& m : l->methods) methods.push_back(&m);
            // Without this test a missing continuation would end the loop like a normal last list,
            // and the type would silently lack members.
            if (l->continuation && !list_at(l->continuation)) {
                broken = true;
                break;
            }
        }
        if (broken) {
            load_warn_inconsistent_at(job, 101);
            t->count = 0;
            t->base = nullptr;
            continue;
        }
        int virtual_bases = 0;
        for (const cv_member* b : bases) virtual_bases += b->kind == 2;
        // Each virtual base takes a second entry for its hidden pointer: two bases, one of them
        // virtual, and three members make 6.
        const size_t total = bases.size() + others.size() + size_t(virtual_bases);
        const bool header = !bases.empty() || !methods.empty();
        const size_t header_size = header ? sizeof(symdb_class_header) : 0;
        // One block holds the optional class header and, right behind it, the members. One zeroed
        // member more than needed is allotted at the end.
        char* block = static_cast<char*>(symdb_alloc(st, header_size + sizeof(symdb_member) * (total + 1)));
        std::memset(block, 0, header_size + sizeof(symdb_member) * (total + 1));
        auto* members = reinterpret_cast<symdb_member*>(block + header_size);
        size_t n = 0;
        auto fill = [&](const cv_member& m, symdb_member& out) {
            out.type = map_type(job, m.type);
            std::string name = m.name;
            out.flags = m.access;
            out.bit_offset = uint32_t(m.offset * 8);
            // For a bitfield the base type replaces the member's type. Length 3 at position 5 in a
            // member at byte 4 gives bit offset 32 + 5 = 37, and byte holds -3, stored as 253.
            auto bf = s.bitfields.find(m.type);
            if (bf != s.bitfields.end() && m.kind == 0) {
                out.type = map_type(job, bf->second.base);
                out.bit_offset += bf->second.position;
                out.byte = uint8_t(-int(bf->second.length));
            }
            if (m.kind == 3) out.bit_offset = 0;
            // Bases come without a name and take that of their type; this must follow the bitfield
            // step, which may change out.type.
            if (name.empty()) name = type_name(out.type);
            out.name = pool_copy(job, name);
            out.name_length = uint16_t(std::min<size_t>(name.size(), 0xFFFF));
        };
        // Bases, then members, then hidden pointers: the header's base_count relies on the bases
        // being at the front.
        for (const cv_member* b : bases) fill(*b, members[n++]);
        for (const cv_member* m : others) fill(*m, members[n++]);
        size_t base_index = 0;
        for (const cv_member* b : bases) {
            if (b->kind == 2) {
                symdb_member& hidden = members[n];
                const std::string name = "__" + type_name(map_type(job, b->type));
                hidden.name = pool_copy(job, name);
                hidden.name_length = uint16_t(std::min<size_t>(name.size(), 0xFFFF));
                hidden.type = map_type(job, b->vbptr_type);
                hidden.bit_offset = uint32_t(b->offset * 8);
                hidden.flags = symmf_hidden;
                members[base_index].flags |= symmf_virtual_base;
                // For a virtual base this field no longer holds an offset but the index of its
                // hidden pointer member: with two bases and three members, the first hidden one is
                // 5.
                members[base_index].bit_offset = uint32_t(n & 0xFFFF);
                ++n;
            }
            ++base_index;
        }
        if (header) {
            auto* h = reinterpret_cast<symdb_class_header*>(block);
            h->base_count = int16_t(bases.size());
            h->extra_count = int16_t(methods.size());
            h->vptr_index = -1;
            if (!methods.empty()) {
                auto* x = static_cast<symdb_class_extra*>(symdb_alloc(st, sizeof(symdb_class_extra) * methods.size()));
                for (size_t i = 0; i < methods.size(); ++i) {
                    x[i] = symdb_class_extra{};
                    x[i].word = methods[i]->access;
                    x[i].name = pool_copy(job, methods[i]->name);
                    x[i].name_length = uint16_t(std::min<size_t>(methods[i]->name.size(), 0xFFFF));
                    x[i].text = "";
                    x[i].type = x[i].resolved = s.void_function;
                }
                h->extras = x;
            }
            // The header lies in front of the address stored in base, so this flag is the only
            // sign on the record that one is there.
            t->flags |= symtf_class_header;
        }
        t->base = members;
        t->count = int32_t(n);
    }
    // Emptied so that a second call doesn't take finished types for pending ones.
    s.pending.clear();
}

// Joins named structs and unions that occur more than once. The first pass picks one record per
// name, the second copies its content over the others. As it copies base and count, it belongs
// after cv_complete_types.
void cv_merge_struct_types(load_job& job) {
    symdb_program* p = job.symbols->build.current;
    if (!p) return;
    const size_t slots = p->types.count > 4000 ? 100003 : 32779;
    std::vector<symdb_type*> table(slots, nullptr);
    auto hash = [](const char* n, size_t len) {
        // Mixes the length with a few bytes of the name. It reads the last byte, so the name
        // mustn't be empty; find sees to that.
        uint32_t h = uint32_t(uint8_t(n[len - 1])) * 683u + uint32_t(len) * 31u;
        if (len < 4) return h + uint8_t(n[0]);
        h += get_u32le(reinterpret_cast<const uint8_t*>(n));
        // From 8 characters on, the 4-byte read at len / 2 stays inside the name: for length 8 it
        // covers bytes 4 to 7.
        if (len > 7) {
            h += get_u32le(reinterpret_cast<const uint8_t*>(n) + 4);
            h += get_u32le(reinterpret_cast<const uint8_t*>(n) + len - 4);
            h += get_u32le(reinterpret_cast<const uint8_t*>(n) + len / 2);
        }
        return h;
    };
    // Gives the slot that holds this name, or the first free one on its path. Null means the type
    // has no name or 50 slots were all taken by other names; both passes then leave the type
    // alone.
    auto find = [&](symdb_type* t) -> symdb_type** {
        if (!t->name_length) return nullptr;
        size_t slot = hash(t->name, t->name_length) % slots;
        for (int tries = 0; tries < 50; ++tries) {
            symdb_type*& e = table[slot];
            if (!e || (e->name_length == t->name_length && std::memcmp(e->name, t->name, t->name_length) == 0))
                return &e;
            slot = (slot + 9337) % slots;
        }
        return nullptr;
    };
    auto eligible = [](const symdb_type* t) {
        return (t->code == symt_struct || t->code == symt_union) && (t->flags & symtf_named);
    };
    for (symdb_type* t = p->types.head; t; t = t->link.next) {
        if (!eligible(t)) continue;
        symdb_type** e = find(t);
        if (!e) continue;
        if (!*e) {
            *e = t;
        } else if (t->size != 0) {
            // A later record with a size replaces the one kept, and one of size 0 doesn't. Sizes
            // 0, 12, 0, 16 in list order therefore leave the record of size 16.
            if (job.frame.diag_file) {
                char line[400];
                std::snprintf(line, sizeof line, "new type %.*s %d with %d size", int(t->name_length), t->name,
                              int((*e)->size), int(t->size));
                file_write_line(job.frame.diag_file, line);
            }
            *e = t;
        }
    }
    // A second walk is needed because the choice for a name is settled only when the whole list
    // has been seen.
    for (symdb_type* t = p->types.head; t; t = t->link.next) {
        if (!eligible(t)) continue;
        symdb_type** e = find(t);
        if (!e || !*e) continue;
        symdb_type* kept = *e;
        if (kept != t) {
            // Other types may point to this record, so it stays in the list and takes over the
            // content. Its base then points to the same member block as the kept record's.
            t->flags = kept->flags;
            t->size = kept->size;
            type_copy_count_or_second(*t, *kept);
            t->base = kept->base;
        } else if (t->count == 0) {
            // The kept record has no members, so no fuller one was found, and it must not go on
            // promising one.
            t->flags &= uint8_t(~symtf_lazy);
        }
    }
}

}  // namespace ksx
