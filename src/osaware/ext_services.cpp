// The service calls of extension code: a trap word with the service number
// in r2 and the arguments from r3; the result in r3.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "core/message.h"
#include "expr/access_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "osaware/ext_program.h"
#include "osaware/task_model.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {

constexpr uint32_t minus1 = 0xffffffffu;
// Caps one string read from extension memory, one wide string and the pending output of a
// formatter. Widths given by an extension are clamped to it before padding as well, so a huge
// register value cannot make the host build a huge string.
constexpr size_t format_max = 4096;  // one formatted text
constexpr uint32_t class_runtime = 0x80000000u;

// Service numbers.
enum ext_service_number : uint32_t {
    svc_define_command = 0x101,
    svc_define_function = 0x102,
    svc_define_list = 0x103,
    svc_define_stat = 0x104,
    svc_define_state = 0x105,
    svc_define_stackex = 0x10a,
    svc_define_last = 0x113,
    svc_symbol_address = 0x201,
    svc_symbol_size = 0x202,
    svc_type_size = 0x203,
    svc_type_offset = 0x204,
    svc_symbol_walk = 0x205,
    svc_type_remember = 0x206,
    svc_symbol_start = 0x207,
    svc_symbol_space = 0x208,
    svc_enum_name = 0x209,
};

// One row of the table below. The text is shown as debug information; hook is the index into the
// state's hook array for definitions that amount to storing one address.
struct definition_text {
    uint32_t number;
    const char* text;
    int hook;  // the slot, -1 for blocks handled apart
};
// Indexed directly with number - 0x101, so rows must stay in ascending order without gaps. Service
// 0x106, for example, takes row 5. A row with hook -1 needs its own branch in the dispatcher,
// since -1 must not reach the generic store into the hook array.
constexpr definition_text definitions[] = {
    {0x101, "Command definition", -1},
    {0x102, "Function definition", -1},
    {0x103, "Analyzer List definition", exh_analyzer_list},
    {0x104, "Analyzer Statistics definition", exh_analyzer_stat},
    {0x105, "Analyzer Task State definition", exh_task_state},
    {0x106, "Task Id definition", exh_task_id},
    {0x107, "Task Name definition", exh_task_name},
    {0x108, "Task List definition", exh_task_list},
    {0x109, "Task Stack definition", exh_task_stack},
    {0x10a, "Task StackEx definition", -1},
    {0x10b, "Current Task definition", exh_current_task},
    {0x10c, "Task Get Context definition", exh_task_context},
    {0x10d, "Translation List definition", exh_translation_list},
    {0x10e, "Get Magic Information definition", exh_magic_info},
    {0x10f, "Space Page List definition", exh_space_page_list},
    {0x110, "Get Space Id Information definition", exh_space_id_info},
    {0x111, "Task Space Id definition", exh_task_space_id},
    {0x112, "Get Modules definition", exh_get_modules},
    {0x113, "Task Trace Id definition", exh_task_trace_id},
};

std::string hex8(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Forces a text to exactly w characters. The cut has to come before the padding: it guarantees
// that w - s.size() is not negative, which as an unsigned value would ask for an enormous run of
// blanks. With w = 4, "abcdef" becomes "abcd" and "ab" becomes "ab" plus two blanks.
std::string fit(std::string s, size_t w) {
    if (s.size() > w) s.resize(w);
    s.append(w - s.size(), ' ');
    return s;
}

// Without a task model there is no target to ask, and big-endian is assumed. Services that convert
// values then leave them in the byte order of the extension code itself.
bool big_endian(extension_state& e) {
    return !e.tasks || e.tasks->platform.big_endian(e.tasks->platform.context);
}

// An extension text: up to the end of its region and `max` characters.
std::string etext(extension_context& c, uint32_t address, size_t max = format_max) {
    size_t n = 0;
    const char* p = ext_text(c, address, max, &n);
    return std::string(p, n);
}

// A text argument: longer than the name limit gives false.
bool name_arg(extension_context& c, uint32_t address, std::string* out) {
    *out = etext(c, address, ext_name_max + 1);
    return out->size() <= ext_name_max;
}

// A writable buffer of `length` bytes in the data region; error 7 when it
// is not there.
uint8_t* buffer(extension_context& c, uint32_t address, uint32_t length) {
    uint8_t* p = ext_data_range(c, address, length);
    // The error is recorded on the interpreter at the current pc, and null is still returned, so
    // callers have to test the pointer as well. A context without an interpreter gets the null
    // alone.
    if (!p && c.interp) ppc_interp_error(*c.interp, exe_data_address, c.pc);
    return p;
}

// Copies a text with its NUL into an extension buffer, stopped at the end
// of the region that holds its start.
size_t put_text(extension_context& c, uint32_t address, const std::string& s) {
    size_t room = 0;
    uint8_t* p = ppc_interp_host_address(c, address, &room);
    // The host lookup gives the room left in the region, while the one-byte data range check
    // confirms that the start lies in the data region. The room - 1 below depends on room being
    // nonzero here.
    if (!p || room == 0 || !ext_data_range(c, address, 1)) return 0;
    // One byte is kept back for the NUL. With 8 bytes of room a 10-character text is stored as 7
    // characters plus the NUL, and 7 is returned. Callers hand this stored length back in r3, so
    // it can be less than the length of the source text.
    const size_t n = std::min(s.size(), room - 1);
    std::memcpy(p, s.data(), n);
    p[n] = 0;
    return n;
}

// --- target memory --------------------------------------------------------------------------

struct memory {
    // Target accesses made on behalf of the extension. They go through the task model's platform
    // with the access class in effect at the moment of the call, so a class change made by a 0x32x
    // service applies from the next access on. Without a task model reads and writes fail.
    extension_state& e;
    extension_context& c;

    bool read(uint32_t address, uint8_t* out, uint32_t n) {
        if (!e.tasks) return false;
        const bool ok = e.tasks->platform.read(e.tasks->platform.context, address, ext_class(e), out, n);
        // The flag follows the latest read: a good read clears what an earlier failed one set. A
        // read refused for lack of a task model returns before this line and leaves the flag as it
        // was.
        if (e.window) e.window->read_error = !ok;
        return ok;
    }
    bool write(uint32_t address, const uint8_t* in, uint32_t n) {
        return e.tasks && e.tasks->platform.write(e.tasks->platform.context, address, ext_class(e), in, n);
    }
    // A value of n bytes in the target's byte order.
    bool value(uint32_t address, int n, uint64_t* out) {
        uint8_t b[8];
        if (!read(address, b, uint32_t(n))) return false;
        uint64_t v = 0;
        if (big_endian(e))
            for (int i = 0; i < n; ++i) v = v << 8 | b[i];
        else
            for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
        *out = v;
        return true;
    }
    // Holds at most 4 bytes. Byte i of the value, counted from the least significant, goes to
    // position n - 1 - i on a big-endian target. For n = 2 and v = 0x1234 this stores 12 34, or 34
    // 12 on a little-endian target. Higher bits of v beyond n bytes are dropped.
    bool put(uint32_t address, int n, uint32_t v) {
        uint8_t b[4];
        for (int i = 0; i < n; ++i) b[big_endian(e) ? n - 1 - i : i] = uint8_t(v >> (8 * i));
        return write(address, b, uint32_t(n));
    }
    // The failed-read rule: -1, and the next return through LR ends the run.
    void failed() {
        c.r[3] = minus1;
        c.lr = 0;
        if (e.window) e.window->read_error = true;
    }
};

// --- formatted output ------------------------------------------------------------------------

struct formatter {
    extension_state& e;
    extension_context& c;
    // The register that supplies the next argument. Callers start it just after the format
    // address: r4 when the format is in r3, r5 when it is in r4.
    unsigned reg;
    bool window_form;
    std::string out;
    bool ended = false;  // a line end past the window's end

    // Arguments come from registers alone, not from the stack. Once r31 has been used, further
    // conversions see 0 instead of reading past the register array.
    uint32_t next() { return reg < 32 ? c.r[reg++] : 0; }
    uint64_t next64() {
        // If the next free register is r4, it is skipped and the value comes from r5 (high word)
        // and r6 (low word). Dropping this step would shift the 64-bit value and the arguments
        // after it by one register.
        if (!(reg & 1)) ++reg;  // pairs start at odd registers
        const uint64_t hi = next(), lo = next();
        return hi << 32 | lo;
    }
    std::string wide_string(uint32_t address) {
        std::string s;
        const bool big = big_endian(e);
        for (size_t i = 0; i < format_max; ++i) {
            // The range is checked per character, so a string without a terminator ends at the
            // edge of its region. Characters are two bytes in target byte order, and the
            // conversion to char below keeps the low byte.
            const uint8_t* p = ext_any_range(c, address + 2 * uint32_t(i), 2);
            if (!p) break;
            const uint16_t ch = big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
            if (!ch) break;
            s += char(ch);
        }
        return s;
    }
    void emit(const std::string& s) {
        // Excess characters are dropped silently once out is full. In the window form a flush
        // empties out, so there the limit applies to the text between two line ends rather than to
        // the whole format.
        for (char ch : s)
            if (out.size() < format_max) out += ch;
    }
    // The window form writes as it goes, so that line ends take effect.
    void flush();
    void run(uint32_t format_address);
};

// Shortest uppercase hex, with a 0 put in front when the first digit is a letter so that the
// result starts with a digit: 255 gives "0FF", 31 gives "1F" and 0 gives "0".
std::string hex_compact(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    std::string s = b;
    if (std::isalpha(uint8_t(s[0]))) s = "0" + s;
    return s;
}

void output_text(extension_state& e, const std::string& s) {
    if (e.out) e.out->put(s);
}

// A line end of 0x402 and of the window form's byte 10: false when the line
// passed the window's end (the run ends).
bool line_end(extension_state& e) {
    if (!e.out) return true;
    // Text mode has no last line to run past, so this branch reports success; the loop of service
    // 0x402 checks for a full text separately.
    if (e.out->text_mode) {
        e.out->end_line();
        return true;
    }
    if (e.out->line >= e.out->last_line) return false;
    e.out->end_line();
    return true;
}

void formatter::flush() {
    if (window_form && !out.empty()) {
        output_text(e, out);
        out.clear();
    }
}

// Walks the format once. A '%' that is the last character is printed as it is, and an unknown
// conversion prints its own character without the '%', so "%%" gives "%". Neither consumes an
// argument register.
void formatter::run(uint32_t format_address) {
    const std::string f = etext(c, format_address);
    for (size_t i = 0; i < f.size() && !ended; ++i) {
        const char ch = f[i];
        if (ch == '\n') {
            if (window_form) {
                // Pending text must go out before the line end, or it would land on the following
                // line. If the window has no further line, ended stops the loop and service 0x400
                // then ends the extension's run.
                flush();
                if (!line_end(e)) ended = true;
            } else {
                emit("\n");
            }
            continue;
        }
        if (ch != '%' || i + 1 >= f.size()) {
            emit(std::string(1, ch));
            continue;
        }
        char k = f[++i];
        // A field width of one or two digits.
        int width = -1;
        // j looks ahead over the digits while i stays on the first one. i moves forward only when
        // a full conversion is recognized, so for a rejected one such as "%12q" the first digit is
        // emitted and "2q" follows as ordinary text.
        size_t j = i;
        if (std::isdigit(uint8_t(k))) {
            width = k - '0';
            if (j + 1 < f.size() && std::isdigit(uint8_t(f[j + 1]))) width = width * 10 + (f[++j] - '0');
            const char conv = j + 1 < f.size() ? f[j + 1] : 0;
            // The 64-bit form is tested first because both output forms share it and it takes a
            // register pair. The branches after it take one register per conversion.
            if (conv == 'x' && width == 16) {
                i = j + 1;
                char b[20];
                std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(next64()));
                emit(b);
                continue;
            }
            if (!window_form) {
                // Outside the window form a width is accepted for hex with 2, 4 or 8 digits alone.
                // The low digits are kept: 0x12345678 with %4x gives "5678".
                if (conv == 'x' && (width == 2 || width == 4 || width == 8)) {
                    i = j + 1;
                    emit(hex8(next()).substr(size_t(8 - width)));
                    continue;
                }
                emit(std::string(1, k));  // not a conversion: the character itself
                continue;
            }
            if (conv == 'd') {
                i = j + 1;
                std::string s = std::to_string(int32_t(next()));
                // A number too wide for its field loses its trailing digits, so 12345 in %3d shows
                // as "123". The cut also keeps the padding count below from going negative.
                if (int(s.size()) > width) s.resize(size_t(width));
                emit(std::string(size_t(width) - s.size(), ' ') + s);
                continue;
            }
            if (conv == 's' || conv == 'S') {
                i = j + 1;
                const uint32_t a = next();
                emit(fit(conv == 's' ? etext(c, a) : wide_string(a), size_t(width)));
                continue;
            }
            if (conv == 'x' && width >= 1 && width <= 8) {
                i = j + 1;
                emit(hex8(next()).substr(size_t(8 - width)));
                continue;
            }
            emit(std::string(1, k));
            continue;
        }
        switch (k) {
        case 'd': emit(std::to_string(int32_t(next()))); break;
        case 'x': emit(hex_compact(next())); break;
        case 's': emit(etext(c, next())); break;
        case 'S': emit(wide_string(next())); break;
        case 'c':
            if (window_form)
                emit(std::string(1, char(next() & 0xff)));
            else
                emit("c");
            break;
        default: emit(std::string(1, k)); break;
        }
    }
    // Sends the text after the last line end. In the non-window form this does nothing, and out
    // stays filled for the caller to take.
    flush();
}

std::string format_text(extension_state& e, extension_context& c, uint32_t format, unsigned first) {
    formatter f{e, c, first, false, {}};
    f.run(format);
    return f.out;
}

// --- type paths -------------------------------------------------------------------------------

int32_t size_of(extension_state& e, const std::string& expression) {
    if (!e.tasks) return -1;
    return e.tasks->platform.size_of(e.tasks->platform.context, expression.c_str());
}

bool value_of(extension_state& e, const std::string& expression, uint64_t* out) {
    if (!e.tasks) return false;
    orti_value v;
    if (e.tasks->platform.evaluate(e.tasks->platform.context, expression.c_str(), 0, false, &v) != 0) return false;
    *out = v.value;
    return true;
}

// The expression of a type as an object: "(*(T*)0)".
std::string type_object(const std::string& name) { return "(*(" + name + "*)0)"; }

// 0x203, 0x204, 0x206 over an expression that names an object of the type.
uint32_t type_path(extension_state& e, const std::string& path, bool offset, bool remember) {
    size_t stars = 0;
    while (stars < path.size() && path[stars] == '*') ++stars;
    std::string rest = path.substr(stars);
    std::string base;
    std::vector<std::string> members;
    // A leading dot continues from the remembered type, which fails when there is none. A path
    // with its own type name forgets the remembered one first, even if the lookup then fails, so a
    // stale base cannot be picked up by the next dotted path.
    if (!rest.empty() && rest[0] == '.') {
        if (e.remembered_type.empty()) return minus1;
        base = e.remembered_type;
        rest = rest.substr(1);
    } else {
        e.remembered_type.clear();
        if (rest.size() > 255) return minus1;
        const size_t dot = rest.find('.', 1);
        const std::string name = rest.substr(0, dot);
        rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
        base = type_object(name);
        // The plain name is tried first, then the same name with "struct " in front, so that
        // extension code can name a C structure by its tag alone.
        if (size_of(e, base) < 0) {
            base = type_object("struct " + name);
            if (size_of(e, base) < 0) return minus1;
        }
    }
    for (size_t at = 0; !rest.empty() && at <= rest.size();) {
        const size_t dot = rest.find('.', at);
        members.push_back(rest.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    std::string object = base;
    for (const std::string& m : members) object += "." + m;
    std::string stepped = object;
    for (size_t i = 0; i < stars; ++i) stepped = "(*" + stepped + ")";
    if (offset) {
        if (members.empty()) return 0;
        uint64_t a = 0, b = 0;
        // The base address is subtracted because the base need not sit at 0: after a symbol lookup
        // the remembered base is a real object. With the object at 0x2008 and its base at 0x2000
        // the result is 8. Stars play no part in an offset.
        if (!value_of(e, "(unsigned long)&" + object, &a) || !value_of(e, "(unsigned long)&" + base, &b)) return minus1;
        return uint32_t(a - b);
    }
    const int32_t size = size_of(e, stepped);
    if (size < 0) return minus1;
    // Remembering happens after the size query has succeeded, so a bad expression is not kept as
    // the base of later paths.
    if (remember) e.remembered_type = stepped;
    return uint32_t(size);
}

// --- the symbol walk ----------------------------------------------------------------------------

struct walk {
    extension_state* e;
    extension_context* c;
    uint32_t hook, buffer, size;
    uint32_t count = 0;
};

void walk_each(void* data, const char* name, uint32_t start) {
    walk& w = *static_cast<walk*>(data);
    if (w.buffer) {
        const size_t n = std::strlen(name);
        // The name needs n + 1 bytes with its NUL. A symbol whose name does not fit is passed over
        // entirely: the hook is not called and the count does not rise. With a size of 8, names of
        // up to 7 characters are delivered.
        if (n >= w.size) return;
        uint8_t* p = ext_data_range(*w.c, w.buffer, uint32_t(n + 1));
        if (!p) return;
        std::memcpy(p, name, n + 1);
    }
    ++w.count;
    ext_arg args[2];
    args[0].word = start;
    args[1].word = w.buffer;
    // Runs the extension's hook with the symbol's start and the buffer address as its two
    // arguments. A walk without a buffer passes 0 as the second. The call reuses the registers of
    // the calling context, which is why the service restores them afterwards.
    ppc_interp_call(*w.c, w.hook, "ii", args, 2);
}

// --- task state from trace ---------------------------------------------------------------------

void task_state_from_trace(extension_state& e, extension_context& c) {
    const uint32_t field = c.r[3], size = c.r[4], out = c.r[5];
    c.r[3] = 0;
    if (!e.tasks) return;
    uint32_t list[ext_list_max];
    const int n = task_list(*e.tasks, list);
    // Subtracting the field's offset here lets the loop compare against the plain task addresses.
    // For a field at 0x10 and a record at 0x1012 this is 0x1002, which is offset 2 within the
    // field of the task at 0x1000.
    const uint32_t address = extension_trace_record_info(e, 1) - field;
    for (int i = 0; i < n && i < ext_list_max; ++i) {
        const uint32_t offset = address - list[i];
        // The unsigned subtraction makes one comparison cover both ends: an address below the
        // field wraps to a large offset and is rejected too.
        if (offset >= size) continue;
        const uint32_t bytes = extension_trace_record_info(e, 2);
        const uint32_t value = extension_trace_record_info(e, 3);
        const bool big = big_endian(e);
        uint8_t w[4];
        // The shadow word is unpacked in target byte order, so that index k is the byte at field
        // address + k. The record's bytes can then be laid in by offset whatever the byte order.
        for (int k = 0; k < 4; ++k) w[k] = uint8_t(e.shadow[i] >> (big ? 24 - 8 * k : 8 * k));
        // Sizes other than 1 and 2 count as four bytes, and the part beyond the four shadow bytes
        // is dropped. On a big-endian target a two-byte value 0xBEEF at offset 2 turns 00 00 00 00
        // into 00 00 BE EF, so a four-byte state reads 0x0000BEEF.
        const uint32_t width = bytes == 1 || bytes == 2 ? bytes : 4;
        for (uint32_t k = 0; k < width && offset + k < 4; ++k)
            w[offset + k] = uint8_t(value >> (big ? 8 * (width - 1 - k) : 8 * k));
        uint32_t shadow = 0;
        for (int k = 0; k < 4; ++k) shadow |= uint32_t(w[k]) << (big ? 24 - 8 * k : 8 * k);
        e.shadow[i] = shadow;
        uint32_t v = 0;
        const uint32_t want = size == 1 || size == 2 ? size : 4;
        for (uint32_t k = 0; k < want; ++k) v = big ? (v << 8 | w[k]) : (v | uint32_t(w[k]) << (8 * k));
        if (uint8_t* p = buffer(c, out, 8)) {
            const uint32_t words[2] = {list[i], v};
            // The two result words are written high byte first whatever the target's order,
            // because the extension code that loads them runs as big-endian code.
            for (int k = 0; k < 8; ++k) p[k] = uint8_t(words[k / 4] >> (24 - 8 * (k % 4)));
        }
        c.r[3] = 1;
        return;
    }
}

std::string name_of(extension_state& e, uint32_t magic) {
    return e.tasks ? task_name_of_id(*e.tasks, magic) : extension_task_display_name(e, magic);
}

}  // namespace

// Zero means that no class was chosen, and the platform's default is asked for at each use instead
// of being stored. A changed default therefore takes effect without a reset here.
uint32_t ext_class(extension_state& e) {
    if (e.access_class) return e.access_class;
    return e.platform.default_class(e.platform.context);
}

// Answers one question about the record at e.record, selected by kind; the record is read afresh
// at each call. An unreadable record, a missing reader and an unknown kind give 0. Kinds 4 and 5
// also move record_last, which service 0x802 uses to step on.
uint32_t extension_trace_record_info(extension_state& e, uint32_t kind) {
    if (!e.reader) return 0;
    trace_record r;
    // The record is cleared before reading, so fields that the source does not fill do not keep
    // values from elsewhere. The call asks for the full set of fields.
    auto read = [&](int32_t n, trace_record& into) {
        trace_record_clear(into);
        return trace_source_read(*e.reader, n, into, trf_all) == trr_ok;
    };
    if (!read(e.record, r)) return 0;
    e.record_valid = true;
    switch (kind) {
    case 0:
        if (!(r.cycle & task_rec_any_cycle)) return 0;
        return (r.cycle & task_rec_data_access) ? 2 : 1;
    case 1: return (r.cycle & task_rec_no_switch) ? minus1 : r.address.offset;
    case 2: return r.size;
    case 3: return uint32_t(task_record_value(r));
    case 4:
    case 5: {
        const int want = kind == 4 ? 4 : 2;
        const bool big = big_endian(e);
        uint64_t value = 0;
        int have = 0;
        int32_t n = e.record;
        // Joins consecutive records until 4 or 2 bytes are gathered, within 64 records. Two-byte
        // parts 0x1234 and 0x5678 give 0x12345678 on a big-endian target and 0x56781234 on a
        // little-endian one. An unreadable or empty record makes the result 0, not a partial
        // value.
        for (int guard = 0; have < want && guard < 64; ++guard, ++n) {
            trace_record x;
            if (!read(n, x) || x.cycle == 0) return 0;
            // A size of 0 counts as one byte, so the loop advances with each record, and sizes
            // above 4 count as four. The mask on the next line removes value bits outside that
            // width, which would otherwise spill into neighbouring parts.
            const int width = std::clamp(int(x.size ? x.size : 1), 1, 4);
            const uint64_t part = task_record_value(x) & ((1ull << (8 * width)) - 1);
            value = big ? (value << (8 * width) | part) : (value | part << (8 * have));
            have += width;
            // Notes the last record consumed. If records 100 and 101 were joined, service 0x802
            // continues at 102 and does not look at the second half again.
            e.record_last = n;
        }
        return uint32_t(value);
    }
    case 6: return r.cycle;
    case 7: return uint32_t(r.status) >> 4;
    default: return 0;
    }
}

// Dispatches one trap. r points at the live registers, so writing r[3] sets the result at once;
// cases that still need the argument in r3 have to read it first. Services that stop the run do so
// by setting pc or lr to 0 instead of returning a status.
void extension_service(extension_state& e, extension_context& c) {
    const uint32_t number = c.r[2];
    uint32_t* r = c.r;
    memory mem{e, c};

    // --- definitions ---
    if (number >= svc_define_command && number <= svc_define_last) {
        const definition_text& d = definitions[number - svc_define_command];
        if (e.debug_level) msg_show_info((std::string("Extension: ") + d.text).c_str());
        const uint32_t v = r[3];
        if (number == svc_define_command)
            ext_define_command(e, c, v);
        else if (number == svc_define_function)
            ext_define_function(e, c, v);
        else if (number == svc_define_list || number == svc_define_stat || number == svc_define_state)
            e.hooks[d.hook] = ppc_interp_read_word(c, v + 4);
        else if (number == svc_define_stackex) {
            // The block holds four words: the init hook at +0, the pattern length at +4, the
            // pattern address at +8 and the list hook at +12. Both hooks are stored even when
            // there is no pattern, and a pattern of length 0 leaves the earlier one in force.
            e.hooks[exh_stackex_init] = ppc_interp_read_word(c, v);
            const uint32_t n = ppc_interp_read_word(c, v + 4), at = ppc_interp_read_word(c, v + 8);
            e.hooks[exh_stackex_list] = ppc_interp_read_word(c, v + 12);
            if (n && at && e.tasks) {
                // The pattern buffer holds task_pattern_max bytes: a longer
                // pattern is cut.
                const uint32_t k = std::min<uint32_t>(n, task_pattern_max);
                if (const uint8_t* p = ext_any_range(c, at, k)) {
                    // The buffer is cleared first so that no tail of a longer earlier pattern
                    // remains. Length and coverage are set after the bytes are in place, and only
                    // if the pattern's memory could be reached.
                    std::memset(e.tasks->pattern, 0, sizeof e.tasks->pattern);
                    std::memcpy(e.tasks->pattern, p, k);
                    e.tasks->pattern_length = int(k);
                    e.tasks->coverage = tsc_pattern;
                }
            }
        } else
            e.hooks[d.hook] = v;
        return;
    }

    switch (number) {
    // --- symbols and types ---
    case svc_symbol_address:
    case svc_symbol_size: {
        std::string name;
        if (!name_arg(c, r[3], &name)) {
            r[3] = minus1;
            return;
        }
        size_t stars = 0;
        while (stars < name.size() && name[stars] == '*') ++stars;
        const std::string bare = name.substr(stars);
        std::string stepped = "(" + bare + ")";
        for (size_t i = 0; i < stars; ++i) stepped = "(*" + stepped + ")";
        if (number == svc_symbol_address) {
            uint32_t start = 0, size = 0, cls = 0;
            // The lookup uses the name without its stars, so "*ptr" returns the address of ptr
            // itself. The stars count for the remembered type, which becomes "(*(ptr))" and lets a
            // following ".member" path go through the pointer.
            const bool found = e.tasks && e.tasks->platform.symbol(e.tasks->platform.context, bare.c_str(), &start,
                                                                   &size, &cls);
            r[3] = found ? start : minus1;
            if (found) e.remembered_type = stepped;
        } else {
            const int32_t size = size_of(e, stepped);
            r[3] = uint32_t(size);
            if (size >= 0) e.remembered_type = stepped;
        }
        return;
    }
    case svc_type_size:
    case svc_type_offset:
    case svc_type_remember: {
        std::string path;
        if (!name_arg(c, r[3], &path)) {
            r[3] = minus1;
            return;
        }
        r[3] = type_path(e, path, number == svc_type_offset, number == svc_type_remember);
        return;
    }
    case svc_symbol_walk: {
        std::string pattern = "*", filter;
        if (r[3] && !name_arg(c, r[3], &pattern)) {
            r[3] = 0;
            return;
        }
        // The filter is read only when a buffer was passed in r6 too. Without one the walk runs
        // with an empty filter even if r4 is set.
        if (r[4] && r[6] && !name_arg(c, r[4], &filter)) {
            r[3] = 0;
            return;
        }
        // A hook that walks again from inside a walk may do so only a few
        // levels deep: each level runs on the host's stack.
        if (e.walk_depth >= ext_walk_depth_max) {
            r[3] = 0;
            return;
        }
        // The hook runs on this context: its registers are put back after the walk.
        extension_context saved = c;
        walk w{&e, &c, r[5], r[6], r[7]};
        ++e.walk_depth;
        try {
            e.platform.symbol_walk(e.platform.context, pattern.c_str(), filter.c_str(), walk_each, &w);
        } catch (...) {
            // The depth has to drop on the way out of an exception as well; otherwise a few
            // aborted walks would use up the permitted levels and later walks would return 0.
            --e.walk_depth;
            throw;
        }
        --e.walk_depth;
        // The layout is the one part kept from after the walk, since it can change while hooks run
        // and the saved copy could describe an old data area. The count goes in after the restore,
        // which would otherwise overwrite it.
        const extension_layout layout = c.layout;
        c = saved;
        c.layout = layout;
        c.r[3] = w.count;
        if (c.interp) c.interp->current = &c;
        return;
    }
    case svc_symbol_start:
    case svc_symbol_space: {
        std::string name;
        if (!name_arg(c, r[3], &name)) {
            r[3] = minus1;
            return;
        }
        uint32_t start = 0, cls = 0;
        if (!e.platform.symbol_by_name(e.platform.context, name.c_str(), &start, &cls)) {
            r[3] = minus1;
            return;
        }
        r[3] = number == svc_symbol_start ? start : (cls & 0xffff);
        return;
    }
    case svc_enum_name: {
        std::string type;
        if (!name_arg(c, r[5], &type)) {
            r[3] = minus1;
            return;
        }
        std::string name;
        const int result = e.platform.enum_name(e.platform.context, type.c_str(), r[6], &name);
        if (result != 0) {
            r[3] = uint32_t(result);
            return;
        }
        const uint32_t size = r[4];
        if (size == 0) {
            r[3] = 0;
            return;
        }
        // Size 0 has been dealt with above, so size - 1 cannot wrap. A size of 4 keeps three
        // characters and leaves the fourth byte for the NUL.
        if (name.size() > size - 1) name.resize(size - 1);
        r[3] = uint32_t(put_text(c, r[3], name));
        return;
    }

    // --- target memory ---
    case 0x301:
    case 0x302:
    case 0x303:
    case 0x351:
    case 0x352:
    case 0x353: {
        const int n = (number & 0xf) == 1 ? 1 : (number & 0xf) == 2 ? 2 : 4;
        uint64_t v = 0;
        // The 0x30x forms take the target address in r3, the 0x35x forms in r4. A failed read is
        // not just reported as -1: it also arranges for the run to end, since -1 could be a valid
        // four-byte value.
        if (!mem.value(number >= 0x351 ? r[4] : r[3], n, &v)) return mem.failed();
        r[3] = uint32_t(v);
        return;
    }
    case 0x304:
    case 0x305:
    case 0x306: {
        const int n = number == 0x304 ? 1 : number == 0x305 ? 2 : 4;
        r[3] = mem.put(r[3], n, r[4]) ? 0 : minus1;
        return;
    }
    case 0x307: {
        // Lengths from 2 to 4 are honoured, 3 included; other values, among them 0, read a single
        // byte.
        const int n = r[4] >= 2 && r[4] <= 4 ? int(r[4]) : 1;
        uint64_t v = 0;
        if (!mem.value(r[3], n, &v)) return mem.failed();
        r[3] = uint32_t(v);
        return;
    }
    case 0x311:
    case 0x313: {
        const uint32_t address = number == 0x311 ? r[4] : r[6], length = number == 0x311 ? r[5] : r[7];
        // The length is checked before the buffer is looked up, and the target bytes are copied as
        // they are, without byte order conversion. Success returns the length in r3.
        if (length > ext_transfer_max) return mem.failed();
        uint8_t* p = buffer(c, r[3], length);
        if (!p || !mem.read(address, p, length)) return mem.failed();
        r[3] = length;
        return;
    }
    case 0x312: {
        const uint32_t length = r[5];
        const uint8_t* p = length <= ext_transfer_max ? ext_any_range(c, r[3], length) : nullptr;
        // A write that fails returns -1 and lets the extension carry on, in contrast to the read
        // services above, which end the run.
        r[3] = p && mem.write(r[4], p, length) ? length : minus1;
        return;
    }
    case 0x315: {
        if (r[4] > ext_transfer_max) {
            r[3] = uint32_t(-2);
            return;
        }
        // Probes whether a range is readable: the bytes go into a scratch buffer and are thrown
        // away. The result is 0 for readable, -1 for a failed read and -2 for a length over the
        // limit, which is tested first so that it bounds this allocation.
        std::vector<uint8_t> scratch(r[4]);
        r[3] = mem.read(r[3], scratch.data(), r[4]) ? 0 : minus1;
        return;
    }
    case 0x354:
    case 0x355: {
        int n = number == 0x354 ? 8 : (r[5] == 2 || r[5] == 3 || r[5] == 4 || r[5] == 8) ? int(r[5]) : 1;
        uint64_t v = 0;
        if (!mem.value(r[4], n, &v)) return mem.failed();
        // A 64-bit value is returned in the pair r3 (high) and r4 (low). Shorter values go to r4
        // alone, and r3 keeps what the caller had in it.
        if (n == 8) {
            r[3] = uint32_t(v >> 32);
            r[4] = uint32_t(v);
        } else {
            r[4] = uint32_t(v);
        }
        return;
    }

    // --- access class and registers ---
    case 0x321: {
        const uint32_t in_effect = ext_class(e);
        switch (r[3]) {
        case 0: e.access_class = e.tasks ? e.tasks->access_class : 0; break;
        // The top bit of the class in effect is carried over and its other bits are replaced. With
        // 0x80000000 in effect, selector 1 gives 0xE1000000. Selectors 16 and 17 drop that bit,
        // and an unlisted selector changes nothing.
        case 1: e.access_class = 0x61000000u | (in_effect & class_runtime); break;
        case 8: e.access_class = 0x11000000u | (in_effect & class_runtime); break;
        case 9: e.access_class = 0x51000000u | (in_effect & class_runtime); break;
        case 16: e.access_class = 0x10000u; break;
        case 17: e.access_class = 0x20000u; break;
        default: break;
        }
        return;
    }
    case 0x322: {
        std::string name;
        if (!name_arg(c, r[3], &name)) {
            r[3] = minus1;
            return;
        }
        for (char& ch : name) ch = char(std::toupper(uint8_t(ch)));
        const int64_t cls = access_class_lookup(name.c_str());
        if (cls < 0) {
            r[3] = minus1;
            return;
        }
        e.access_class = uint32_t(cls);
        r[3] = 0;
        return;
    }
    case 0x323:
        if (r[3] > 0xffff) {
            r[3] = minus1;
            return;
        }
        // Bits are added to the class in effect, so repeated calls accumulate and none can clear a
        // bit. If no class was chosen, this also fixes the platform's current default as the
        // explicit class.
        e.access_class = ext_class(e) | r[3];
        return;
    case 0x331:
        if (e.tasks) e.tasks->platform.run_code(e.tasks->platform.context, r[3], false);
        return;
    case 0x340: {
        const int32_t index = int32_t(r[3]);
        // Indexes 0 to 78 pass unchanged, -1 and -2 are aliases for words 33 and 32, and the rest
        // is refused with -1. A valid index whose register cannot be read ends the run instead.
        const int word = index >= 0 && index <= 78 ? index : index == -1 ? 33 : index == -2 ? 32 : -1;
        if (word < 0) {
            r[3] = minus1;
            return;
        }
        uint32_t v = 0;
        if (!e.platform.register_word(e.platform.context, word, &v)) return mem.failed();
        r[3] = v;
        return;
    }

    // --- window output ---
    case 0x400: {
        formatter f{e, c, 4, true, {}};
        f.run(r[3]);
        // The attribute applies to a single output call, so the output services reset it once
        // their text is out. An extension sets it again with 0x452 before the next highlighted
        // text.
        e.attribute = 0;
        if (f.ended) c.pc = 0;
        return;
    }
    case 0x401: output_text(e, etext(c, r[3])); e.attribute = 0; return;
    case 0x402: {
        // Each line end moves to the next line; past the window's last line
        // the run ends. A text gets at most its room.
        for (uint32_t i = 0; i < r[3] && e.out; ++i) {
            if (!line_end(e)) {
                c.pc = 0;
                break;
            }
            // In text mode line_end reports success each time, so a large count is stopped here
            // once the text has reached its limit.
            if (e.out->text_mode && e.out->text().size() >= e.out->text_max) break;
        }
        e.attribute = 0;
        return;
    }
    case 0x403: output_text(e, fit(etext(c, r[3]), std::min<uint32_t>(r[4], format_max))); e.attribute = 0; return;
    case 0x40f: {
        const std::string s = format_text(e, c, r[4], 5);
        put_text(c, r[3], s);
        return;
    }
    case 0x411: output_text(e, hex8(r[3])); e.attribute = 0; return;
    case 0x412: output_text(e, hex8(r[3]).substr(4)); e.attribute = 0; return;
    case 0x413: output_text(e, hex8(r[3]).substr(6)); e.attribute = 0; return;
    case 0x421:
    case 0x422: {
        const size_t w = number == 0x421 ? 5 : 3;
        std::string s = std::to_string(int32_t(r[3]));
        // Numbers are right-aligned in 5 or 3 places and followed by a period; longer ones are not
        // cut. With 0x421, 42 becomes three blanks and "42.", while 123456 becomes "123456.".
        if (s.size() < w) s = std::string(w - s.size(), ' ') + s;
        output_text(e, s + ".");
        e.attribute = 0;
        return;
    }
    case 0x431:
    case 0x434: {
        const uint32_t address = number == 0x431 ? r[3] : r[4];
        const uint32_t width = std::min<uint32_t>(number == 0x431 ? r[4] : r[5], format_max);
        std::string name = e.tasks ? e.tasks->platform.symbol_name_at(e.tasks->platform.context, address, int(width))
                                   : std::string();
        if (name.size() > width) name.resize(width);
        if (number == 0x431) {
            output_text(e, fit(name, width));
            e.attribute = 0;
        } else {
            r[3] = uint32_t(put_text(c, r[3], name));
        }
        return;
    }
    case 0x432: {
        const uint32_t width = std::min<uint32_t>(r[4], format_max);
        uint8_t b[79] = {};
        const uint32_t n = std::min<uint32_t>(width, 78);
        std::string s;
        // At most 78 bytes are read and the text ends at the first NUL among them. A failed read
        // leaves the text empty, so the field is still printed as blanks and the columns after it
        // stay aligned.
        if (mem.read(r[3], b, n)) s.assign(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), n));
        output_text(e, fit(s, width));
        e.attribute = 0;
        return;
    }
    case 0x433: {
        const uint32_t n = std::min<uint32_t>(r[4], 256);
        const uint8_t* p = ext_any_range(c, r[3], n);
        if (!p) {
            ppc_interp_error(e.interp, exe_data_address, c.pc);
            r[3] = 0;
            return;
        }
        // The bytes are sent by count, so a NUL among them does not end the text. The count is
        // limited to 256 and returned in r3.
        output_text(e, std::string(reinterpret_cast<const char*>(p), n));
        e.attribute = 0;
        r[3] = n;
        return;
    }
    case 0x441: output_text(e, fit(name_of(e, r[3]), std::min<uint32_t>(r[4], format_max))); e.attribute = 0; return;
    // Answers whether r3 more lines would pass the window's last line. The sum is formed in 64
    // bits, so a very large count cannot wrap round and appear to fit. Text mode and a missing
    // output give 0.
    case 0x451: r[3] = e.out && !e.out->text_mode && int64_t(e.out->line) + r[3] > e.out->last_line ? 1 : 0; return;
    case 0x452: e.attribute = r[3] << 8; return;
    case 0x453: {
        ext_output* o = e.out;
        if (!o || o->text_mode || o->column_widths.empty()) return;
        const size_t k = size_t(o->column_index);
        // A negative width marks the end of the columns, so calls past the last column do nothing.
        if (k >= o->column_widths.size() || o->column_widths[k] < 0) return;
        // The last position of the cell is reserved for the separator. A cell starting at 0 with
        // width 10 is padded up to column 9, and the separator is put there. Text that ran over
        // the cell has its column set back to the same place, so separators line up between rows.
        const int end = o->column_start + o->column_widths[k] - 1;
        if (o->column < end) o->put(std::string(size_t(end - o->column), ' '));
        o->column = end;
        o->put("\x10");
        if (k + 1 < o->column_widths.size() && o->column_widths[k + 1] >= 0) {
            ++o->column_index;
            o->column_start = o->column;
        }
        return;
    }

    // --- command arguments ---
    case 0x501: r[3] = r[3] < uint32_t(ext_arg_words) ? e.args[r[3]] : 0; return;
    case 0x511: {
        const uint32_t type = args_value_checked(tm_int | tm_address | tm_empty);
        // The value has to be fetched through this call before par_result is read, because the
        // type it returns decides which member of the result is valid. An empty argument yields 0,
        // the same as a given 0.
        const expr_result& v = par_result();
        r[3] = type == tm_empty ? 0 : type == tm_address ? v.value.adr.offset : uint32_t(v.value.i);
        return;
    }
    case 0x512:
    case 0x513: {
        const uint32_t mask = number == 0x512 ? (tm_string | tm_empty) : (tm_string | tm_int | tm_address | tm_empty);
        const uint32_t type = args_value_checked(mask);
        const expr_result& v = par_result();
        const uint32_t size = r[4];
        if (type == tm_string) {
            const std::string s = v.value.s;
            if (s.size() > size) raise_value_too_large();
            uint8_t* p = buffer(c, r[3], uint32_t(s.size() + 1));
            if (p) std::memcpy(p, s.c_str(), s.size() + 1);
            r[3] = number == 0x512 ? uint32_t(s.size()) : 0;
            return;
        }
        // For an argument that is not a string the buffer is made an empty text, so the extension
        // does not find old contents there; the number or address goes into r3.
        if (uint8_t* p = ext_data_range(c, r[3], 1)) *p = 0;
        r[3] = type == tm_empty ? 0 : type == tm_address ? v.value.adr.offset : uint32_t(v.value.i);
        return;
    }
    case 0x514: {
        const char first = args_word_upper(9);
        if (!first) {
            r[3] = 0;
            return;
        }
        const std::string word = args_token();
        // The table consists of 8-byte entries, a name address followed by a value, and ends at a
        // name address of 0. The limit of 1024 entries stops a table without an end mark. r3 stays
        // the table address until a match replaces it with the entry's value.
        for (uint32_t i = 0; i < 1024; ++i) {
            const uint32_t name = ppc_interp_read_word(c, r[3] + 8 * i);
            if (!name) break;
            if (etext(c, name, 64) == word) {
                r[3] = ppc_interp_read_word(c, r[3] + 8 * i + 4);
                return;
            }
        }
        // The command error leaves by unwinding. No return follows, so if the call came back,
        // control would run on into the next case.
        raise_cmd_error_at_element("##task_unenum");
    }
    case 0x521: {
        // A function's data copy goes with the unwinding call.
        msg_set_param(0, etext(c, r[3], 254));
        raise_message("#task_usrferr");
    }

    // --- byte order and addresses ---
    case 0x601: r[3] = big_endian(e) ? r[3] : __builtin_bswap32(r[3]); return;
    // On a little-endian target the low two bytes are exchanged, so 0x1234 becomes 0x3412. In both
    // orders the upper half of the result is 0.
    case 0x602: r[3] = big_endian(e) ? (r[3] & 0xffff) : uint32_t(uint16_t(r[3] << 8 | (r[3] >> 8 & 0xff))); return;
    case 0x603: {
        const int n = r[4] >= 2 && r[4] <= 4 ? int(r[4]) : 1;
        const uint8_t* p = ext_any_range(c, r[3], uint32_t(n));
        if (!p) {
            ppc_interp_error(e.interp, exe_data_address, c.pc);
            r[3] = 0;
            return;
        }
        uint32_t v = 0;
        if (big_endian(e))
            for (int i = 0; i < n; ++i) v = v << 8 | p[i];
        else
            for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
        r[3] = v;
        return;
    }
    case 0x604: return;
    case 0x605: {
        // Preset with the given address, so a translation that stores nothing hands the address
        // back unchanged.
        uint32_t physical = r[3];
        e.platform.translate(e.platform.context, r[3], &physical);
        r[3] = physical;
        return;
    }
    case 0x606:
        if (e.tasks) {
            e.tasks->other_magic = r[3];
            e.tasks->kernel_magic = r[4];
        }
        return;

    // --- trace records and breakpoints ---
    case 0x801: r[3] = extension_trace_record_info(e, r[3]); return;
    // Advances past the last record that was looked at, which lies beyond e.record when kinds 4 or
    // 5 joined several. Both positions are then set equal for the new record.
    case 0x802: e.record = e.record_last + 1; e.record_last = e.record; return;
    case 0x901: e.platform.add_breakpoint(e.platform.context, r[3], r[4], int(r[5] & 0xff)); return;
    case 0x902: e.platform.delete_breakpoint(e.platform.context, r[3], r[4], int(r[5] & 0xff)); return;

    // --- messages, commands, system information ---
    case 0xa01: {
        const std::string s = format_text(e, c, r[3], 4);
        if (e.debug_level) msg_show_info(s.c_str());
        return;
    }
    case 0xa02: msg_show_warning(format_text(e, c, r[3], 4).c_str()); return;
    case 0xa11: {
        const std::string s = format_text(e, c, r[3], 4);
        // The debug level governs just the display of the command; it is executed in either case.
        if (e.debug_level) msg_show_info(s.c_str());
        e.platform.execute(e.platform.context, s.c_str());
        return;
    }
    case 0xa12: r[3] = uint32_t(e.platform.target_state(e.platform.context)); return;
    case 0xa13: {
        std::string s;
        if (r[4] > 4 || !e.platform.system_text(e.platform.context, int(r[4]), &s)) {
            r[3] = minus1;
            return;
        }
        put_text(c, r[3], s);
        r[3] = 0;
        return;
    }
    case 0xa21: e.platform.set_eval(e.platform.context, r[3]); return;
    case 0xa22: r[3] = e.tasks ? uint32_t(e.tasks->platform.eval_value(e.tasks->platform.context)) : 0; return;
    case 0xa31:
    case 0xa32: {
        const uint32_t address = r[3], length = r[4];
        const extension_layout& l = e.layout;
        // The end is formed in 64 bits so that an address near the top plus a length cannot wrap
        // below data_end. The range must fit the layout, the persistent data and the running
        // context's copy, because the same offset is used in both buffers below.
        const uint64_t end = uint64_t(address) + length;
        if (address < l.data_start || end > l.data_end || end - l.data_start > e.data.size() ||
            end - l.data_start > c.layout.data_size || !c.layout.data) {
            r[3] = minus1;
            return;
        }
        uint8_t* persistent = e.data.data() + (address - l.data_start);
        uint8_t* copy = c.layout.data + (address - l.data_start);
        // A context may run directly on the persistent data, and then there is nothing to
        // transfer. Otherwise 0xa31 saves the context's copy into the persistent data and 0xa32
        // loads it back. r3 is set on failure alone.
        if (persistent != copy) {
            if (number == 0xa31)
                std::memmove(persistent, copy, length);
            else
                std::memmove(copy, persistent, length);
        }
        return;
    }

    // --- task lists ---
    case 0xb01: {
        const std::string name = name_of(e, r[4]);
        r[3] = uint32_t(put_text(c, r[3], name));
        return;
    }
    case 0xb02: {
        uint32_t list[ext_list_max];
        const int n = e.tasks ? task_list(*e.tasks, list) : 0;
        // Tests whether r3 is one of the task addresses currently listed. Without a task model the
        // list is empty and the answer is 0.
        r[3] = std::find(list, list + n, r[3]) != list + n ? 1 : 0;
        return;
    }
    case 0xb03: task_state_from_trace(e, c); return;

    default:
        // Window services have their own dispatcher. A number known to neither is shown as a
        // message and leaves the registers unchanged, so the extension runs on.
        if (number >= 0x701 && number <= 0x713) {
            ext_window_service(e, c, number);
            return;
        }
        char b[40];
        std::snprintf(b, sizeof b, "PPCSIM: Trap #%04X", number & 0xffff);
        msg_show_info(b);
        return;
    }
}

}  // namespace ksx
