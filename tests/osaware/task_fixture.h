// Shared pieces of the OS-awareness tests: a task state over a fake target
// memory and a fake expression evaluator, and a builder of task-definition
// files and their byte code.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/recovery.h"
#include "osaware/orti.h"
#include "osaware/task_model.h"
#include "osaware/taskdef.h"
#include "trace/trace_source.h"

namespace ksx::test {

// Target memory from 0x1000, big-endian, with symbols for the evaluator.
struct task_fake_target {
    // Addresses in the tests are absolute; base is subtracted to index bytes. With the 0x1000
    // bytes below, 0x1000 to 0x1FFF can be reached.
    uint32_t base = 0x1000;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0);
    // Governs how words are stored and read from now on; changing it does not rearrange bytes
    // already in memory.
    bool big = true;
    // Counts refused reads too, as well as those evaluate makes to fetch a symbol's value.
    int reads = 0;
    int evaluations = 0;
    struct symbol {
        uint32_t address;
        int size;
    };
    std::map<std::string, symbol> symbols;

    // The platform callbacks receive an untyped context, which task_test::SetUp points at its
    // target member.
    static task_fake_target& of(void* c) { return *static_cast<task_fake_target*>(c); }
    static bool read(void* c, uint32_t offset, uint32_t, uint8_t* out, uint32_t n) {
        task_fake_target& f = of(c);
        ++f.reads;
        // The sum is taken in 64 bits so that an offset near 0xFFFFFFFF cannot wrap back into
        // range. Four bytes at 0x1FFC end at 0x2000 and are accepted; five are refused as a whole,
        // and out stays untouched.
        if (offset < f.base || uint64_t(offset) + n > f.base + f.bytes.size()) return false;
        std::memcpy(out, f.bytes.data() + (offset - f.base), n);
        return true;
    }
    static bool write(void* c, uint32_t offset, uint32_t, const uint8_t* in, uint32_t n) {
        task_fake_target& f = of(c);
        if (offset < f.base || uint64_t(offset) + n > f.base + f.bytes.size()) return false;
        std::memcpy(f.bytes.data() + (offset - f.base), in, n);
        return true;
    }
    static bool big_endian(void* c) { return of(c).big; }
    // The caller keeps a between 0x1000 and 0x1FFC, since all four bytes are taken directly from
    // the vector.
    uint32_t word(uint32_t a) const {
        const uint8_t* p = bytes.data() + (a - base);
        return big ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3] : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
    // 0x1200 is stored as 00 00 12 00 when big is set and as 00 12 00 00 otherwise. The same range
    // as for word applies.
    void set_word(uint32_t a, uint32_t v) {
        uint8_t* p = bytes.data() + (a - base);
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (big ? 24 - 8 * i : 8 * i));
    }
    // The extra byte copies the terminating NUL, so a shorter text ends properly over a longer
    // one.
    void set_text(uint32_t a, const char* s) { std::memcpy(bytes.data() + (a - base), s, std::strlen(s) + 1); }
    // Expressions: a number, a symbol (its word; its address with
    // want_address), "*symbol" not supported; a text with '(' is a syntax error.
    static int evaluate(void* c, const char* text, uint32_t, bool want_address, orti_value* out) {
        task_fake_target& f = of(c);
        ++f.evaluations;
        std::string s = text;
        // A syntax error returns -1 and an unknown symbol 1, so callers can tell a text that
        // cannot compile from one that merely has no value.
        if (s.find('(') != std::string::npos || s.empty()) {
            out->error = "#hll_eolexp";
            return -1;
        }
        if (std::isdigit(uint8_t(s[0]))) {
            // Base 0 takes the base from the prefix: "0x1F" is 31, "12" is 12, and a leading 0
            // means octal.
            out->value = std::stoull(s, nullptr, 0);
            out->size = 4;
            return 0;
        }
        auto it = f.symbols.find(s);
        if (it == f.symbols.end()) {
            out->error = "#hll_nosym";
            return 1;
        }
        out->lvalue = true;
        out->address = it->second.address;
        out->size = it->second.size;
        out->read_target = true;
        if (!want_address) {
            // Cleared first, so that a symbol outside the memory evaluates to 0. The buffer limits
            // symbols to four bytes.
            uint8_t b[4] = {};
            read(c, it->second.address, 0, b, uint32_t(it->second.size));
            uint32_t v = 0;
            // Big-endian order shifts the earlier bytes up; little-endian order places byte i at
            // bit 8 * i. The bytes 00 00 12 00 thus give 0x1200 or 0x00120000.
            for (int i = 0; i < it->second.size; ++i) v = f.big ? v << 8 | b[i] : v | uint32_t(b[i]) << (8 * i);
            out->value = v;
        }
        return 0;
    }
};

// A task-definition file under construction.
struct tdf_builder {
    std::vector<uint8_t> bytes;
    explicit tdf_builder(int commands = 0) {
        const char* magic = taskdef_magic;
        // 31 characters of the magic and a zero fill bytes 0 to 31, so the command count lands at
        // byte 32. Zeros pad the rest, and the first record starts at taskdef_header_size.
        bytes.assign(magic, magic + 31);
        bytes.push_back(0);
        bytes.push_back(uint8_t(commands));
        bytes.resize(taskdef_header_size, 0);
    }
    // A record: type, fields 4-7, the body from byte 8. Returns the offset
    // of its byte 8.
    uint32_t record(uint8_t type, const std::vector<uint8_t>& body, std::array<uint8_t, 4> fields = {}) {
        const uint32_t at = uint32_t(bytes.size());
        // The length counts the 8 bytes before the body and is stored low byte first in 16 bits: a
        // body of 9 bytes gives 17, stored as 11 00. A body can therefore have at most 65,527
        // bytes.
        const size_t length = 8 + body.size();
        bytes.push_back(type);
        bytes.push_back(0);
        bytes.push_back(uint8_t(length));
        bytes.push_back(uint8_t(length >> 8));
        bytes.insert(bytes.end(), fields.begin(), fields.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        return at + 8;
    }
    // A record of type 0 with no body closes the file, so it is called after the last record.
    void end() { record(0, {}); }
};

// Byte code.
struct code {
    // The emitters append here and return the object, so that instructions can be chained. Their
    // sizes matter to whoever computes branch distances: 8 bytes through op8, 4 for save, 3 for
    // print, 1 for ret and end.
    std::vector<uint8_t> b;
    code& raw(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    // Operands are stored low byte first whatever the target's byte order: 0x1234 becomes 34 12.
    code& u16(uint16_t v) { return raw({uint8_t(v), uint8_t(v >> 8)}); }
    code& u32(uint32_t v) { return raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    code& text(const char* s) {
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    code& op8(uint8_t op, uint8_t b1, uint16_t o, uint32_t imm) { return raw({op, b1}).u16(o).u32(imm); }
    code& load_imm(uint32_t v) { return op8(0x30, 0, 0, v); }
    code& load(uint8_t sel, uint16_t o) { return op8(0x32, sel, o, 0); }
    code& save(uint8_t sel, uint16_t o) { return raw({0x33, sel}).u16(o); }
    code& arith(uint8_t sel, uint16_t o, uint32_t imm) { return op8(0x34, sel, o, imm); }
    // The distance counts from the first byte of the branch itself: 41 in a branch at offset 8
    // leads to 49. The cast keeps a negative distance in two's complement, so -8 becomes F8 FF.
    code& branch(uint8_t cond, int16_t dist, uint32_t imm) { return op8(0x10, cond, uint16_t(dist), imm); }
    code& read(uint8_t n, uint16_t o) { return op8(0x20, n, o, 0); }
    code& print(uint8_t form, uint8_t w) { return raw({0x40, form, w}); }
    code& ret() { return raw({0x3f}); }
    code& end() { return raw({0x00}); }
    size_t size() const { return b.size(); }
};

// Trace records read from a vector (record n is element n).
struct fake_trace {
    std::vector<trace_record> records;
    trace_source source;
    fake_trace() {
        // The callback captures nothing and finds the records through owner, so a fake_trace must
        // stay where it was built: a copy's source would still point at the first object.
        source.owner = this;
        source.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t) {
            auto& f = *static_cast<fake_trace*>(s.owner);
            // The sign is tested before the cast, which would turn a negative number into a huge
            // index. out is left alone on failure.
            if (n < 0 || size_t(n) >= f.records.size()) return int(trr_no_access);
            out = f.records[size_t(n)];
            return int(trr_ok);
        };
    }
    // A data write of `size` bytes of `value` (big-endian bytes) at an address.
    void write(uint32_t address, uint32_t value, int size) {
        trace_record r;
        r.status = trs_valid;
        r.cycle = tcy_write;
        r.address.offset = address;
        r.size = uint8_t(size);
        for (int i = 0; i < size; ++i) {
            // The highest byte comes first: 0x1122 with size 2 gives 11 22 and sets bits 0 and 1
            // of data_present.
            r.data[i] = uint8_t(value >> (8 * (size - 1 - i)));
            r.data_present |= 1u << i;
        }
        records.push_back(r);
    }
    // A record marked with a cycle kind (bits 4-6 of the first byte).
    void mark(int kind, uint32_t address, uint32_t value) {
        trace_record r;
        // kind must lie between 0 and 7 to stay within its three bits; 7 adds 0x70 to the valid
        // flag.
        r.status = uint8_t(trs_valid | kind << 4);
        r.cycle = tcy_fetch;
        r.address.offset = address;
        for (int i = 0; i < 4; ++i) {
            r.data[i] = uint8_t(value >> (24 - 8 * i));
            r.data_present |= 1u << i;
        }
        records.push_back(r);
    }
};

struct task_test : core_test {
    task_state t;
    task_fake_target target;

    void SetUp() override {
        core_test::SetUp();
        // The whole platform is assigned first, so that callbacks not replaced below keep the
        // values of task_platform_none; assigned later, it would wipe out the fake ones.
        t.platform = task_platform_none;
        t.platform.context = &target;
        t.platform.read = task_fake_target::read;
        t.platform.write = task_fake_target::write;
        t.platform.big_endian = task_fake_target::big_endian;
        t.platform.evaluate = task_fake_target::evaluate;
    }

    template <typename F>
    std::string raised(F f) {
        // Cleared so that a key left by an earlier call is not taken for this one. The result is
        // empty without an abort, "(abort)" for an abort that set no key, and the key otherwise.
        // Other exceptions pass through.
        msg_state().last_key.clear();
        try {
            f();
        } catch (const command_abort&) {
            return msg_state().last_key.empty() ? "(abort)" : msg_state().last_key;
        }
        return "";
    }
    // A file with the code as a name hook (record 3); returns the code's
    // offset.
    uint32_t load_with(uint8_t type, const code& c) {
        tdf_builder f;
        const uint32_t at = f.record(type, c.b);
        f.end();
        taskdef_load(t, f.bytes, "test.ksx");
        return at;
    }
    uint32_t run(const code& c, std::vector<uint8_t>& area, taskdef_context* ctx = nullptr) {
        // Builds and loads a new file on each call, so t takes on that definition before the code
        // starts at the returned offset. area is the caller's work memory, where results can be
        // checked afterwards.
        const uint32_t at = load_with(2, c);
        return taskdef_run(t, at, area.data(), area.size(), ctx);
    }
};

}  // namespace ksx::test
