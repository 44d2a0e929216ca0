// Extension programs: the file reader, the lifecycle, the EXTension group
// and the host's callers of the extension's hooks.
#include "osaware/ext_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "osaware/task_model.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {

// --- the platform's defaults --------------------------------------------------------------

bool no_register(void*, int, uint32_t*) { return false; }
uint32_t default_data_class(void*) { return 0x21100000u; }
// The identity mapping with a true result: without a platform translation, callers carry on with
// the address as it stands instead of seeing a failure.
bool no_translate(void*, uint32_t address, uint32_t* physical) {
    *physical = address;
    return true;
}
void no_breakpoint(void*, uint32_t, uint32_t, int) {}
int not_up(void*) { return 0; }
bool no_text(void*, int, std::string*) { return false; }
void no_walk(void*, const char*, const char*, void (*)(void*, const char*, uint32_t), void*) {}
bool no_symbol(void*, const char*, uint32_t*, uint32_t*) { return false; }
int no_enum(void*, const char*, uint32_t, std::string*) { return -1; }
void no_eval(void*, uint32_t) {}
void no_track(void*, uint32_t, uint32_t) {}
void no_execute(void*, const char*) {}

// Widening to uint32_t before the shift matters: a first byte of 0x80 or more shifted by 24 as an
// int would run into the sign bit. The bytes 00 01 02 03 give 0x00010203.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The file as the loader reads it: items in order, short reads at the end.
struct reader {
    // Held by reference, so the file's vector must outlive the reader.
    const std::vector<uint8_t>& b;
    // Stays at or below b.size(), because take() advances by no more than what is left; that is
    // why b.size() - at cannot wrap.
    size_t at = 0;
    // Up to n bytes (fewer at the end of the file).
    size_t take(uint8_t* out, size_t n) {
        // With 3 bytes left and n = 4, three bytes are copied, the fourth is set to 0 and 3 is
        // returned; the next call then yields only zeros.
        const size_t k = std::min(n, b.size() - at);
        if (k) std::memcpy(out, b.data() + at, k);
        // The zero fill keeps a short read from leaving old or uninitialised bytes in the caller's
        // buffer, so a length or tag taken from it is at least well defined and a truncated file
        // fails at a later tag check.
        if (k < n) std::memset(out + k, 0, n - k);
        at += k;
        return k;
    }
    // The local buffer limits n to 4. The bytes are consumed even when they do not match, so there
    // is no second try at the same place; the callers end with bad_file() on false.
    bool tag(const char* t, size_t n) {
        uint8_t x[4] = {};
        return take(x, n) == n && std::memcmp(x, t, n) == 0;
    }
};

// Shows the specific reason first, then raises the general message. Since it does not return, the
// branches of the parser that call it need not set the lengths and addresses read afterwards.
[[noreturn]] void bad_file(const char* reason) {
    msg_show_info(reason);
    raise_message("#task_invmagic");
}

// The owner pointer is the extension_state that extension_interp_bind() stored; the interpreter
// knows it only as void*.
void service_trampoline(void* owner, extension_context& c) { extension_service(*static_cast<extension_state*>(owner), c); }

}  // namespace

// Initialised by position, so the order must follow the fields of ext_platform. The leading null
// is the owner; no_breakpoint and no_execute each fill two neighbouring slots of the same
// signature.
const ext_platform ext_platform_none{nullptr,   no_register, default_data_class, no_translate, no_breakpoint,
                                     no_breakpoint, not_up, no_text, no_walk, no_symbol, no_enum, no_eval, no_track,
                                     no_execute, no_execute};

// Writes at the cursor and overwrites what stands there, padding with spaces when the line is too
// short. With the line "abcdef" and column 2, "XY" gives "abXYef" and column 4.
void ext_output::put(const std::string& in) {
    std::string s = in;
    // A mark left pending by an earlier step is closed behind this text, and it counts as part of
    // the text for the field length and the column below.
    if (close_mark_pending) {
        s += '>';
        close_mark_pending = false;
    }
    // Closes the newest field if it is still open (length 0), lies on this line and starts at or
    // before the cursor. A field at column 10 with the cursor at 12 and three characters to write
    // gets the length 12 - 10 + 3 = 5. This has to run before the column moves.
    if (record_fields && !fields.empty() && fields.back().line == line && fields.back().length == 0 &&
        fields.back().column <= column)
        fields.back().length = column - fields.back().column + int(s.size());
    // Text mode appends to one string, drops what exceeds text_max and leaves line and column
    // alone.
    if (text_mode) {
        std::string& t = text();
        for (char ch : s)
            if (t.size() < text_max) t += ch;
        return;
    }
    std::string& l = lines[size_t(line)];
    // Padding up to the column first keeps the position passed to replace() inside the string; a
    // position beyond its end would throw.
    if (l.size() < size_t(column)) l.append(size_t(column) - l.size(), ' ');
    // The count is clipped to what remains of the line, so text running past the end replaces the
    // tail and extends the line.
    l.replace(size_t(column), std::min(s.size(), l.size() - size_t(column)), s);
    column += int(s.size());
}

void ext_output::end_line() {
    if (text_mode) {
        if (text().size() < text_max) text() += '\n';
        return;
    }
    ++line;
    column = 0;
    column_index = 0;
    column_start = 0;
    // Keeps lines[line] present for the next put(), which indexes it without a check. A line that
    // already exists is kept and will be overwritten in place.
    if (size_t(line) >= lines.size()) lines.emplace_back();
}

// --- the file -------------------------------------------------------------------------------

void extension_parse(extension_state& e, const std::vector<uint8_t>& file) {
    // The file is read strictly in order: header, text length, data length, entry point, heap
    // start (version 3), then the text, the data and the end tag. An upper-case tag announces the
    // short form of an item, a lower-case one the long form.
    reader r{file};
    uint8_t h[ext_header_size];
    r.take(h, sizeof h);
    if (std::memcmp(h, ext_file_magic, 5) != 0) bad_file("wrong file magic");
    // Each of the three digits takes a byte of its own: "003" gives 3, while "010" gives 256 and
    // is refused by the next check although it reads as ten.
    const uint32_t version = uint32_t(h[5] - '0') * 65536u + uint32_t(h[6] - '0') * 256u + uint32_t(h[7] - '0');
    if (version > 3) bad_file("invalid extension file version");
    if (e.debug_level) {
        // The name may fill its field without a terminating NUL, so its length is bounded by the
        // end of the header and passed to the format as a precision.
        const size_t n = strnlen(reinterpret_cast<const char*>(h + ext_name_offset), ext_header_size - ext_name_offset);
        char b[128];
        std::snprintf(b, sizeof b, "Loaded Extension: %.*s, Version: %03u", int(n),
                      reinterpret_cast<const char*>(h + ext_name_offset), version % 1000);
        msg_show_info(b);
    }
    // Ten bytes is the largest item read into it, the long data form.
    uint8_t w[10];
    // The data address starts with the short form's default, because "DL" carries a length only;
    // "dl" replaces it.
    uint32_t tl, dl, da = ext_short_data_address, ep, hs;
    r.take(w, 2);
    if (std::memcmp(w, "TL", 2) == 0) {
        r.take(w, 2);
        tl = be16(w);
    } else if (std::memcmp(w, "tl", 2) == 0) {
        r.take(w, 4);
        tl = be32(w);
    } else {
        bad_file("wrong text length magic");
    }
    r.take(w, 2);
    if (std::memcmp(w, "DL", 2) == 0) {
        r.take(w, 2);
        dl = be16(w);
    } else if (std::memcmp(w, "dl", 2) == 0) {
        // The long form holds the length in bytes 0 to 3 and the data address in bytes 6 to 9;
        // bytes 4 and 5 are skipped.
        r.take(w, 10);
        dl = be32(w);
        da = be32(w + 6);
    } else {
        bad_file("wrong data length magic");
    }
    r.take(w, 2);
    if (std::memcmp(w, "EP", 2) == 0) {
        r.take(w, 2);
        ep = be16(w);
    } else if (std::memcmp(w, "ep", 2) == 0) {
        r.take(w, 4);
        ep = be32(w);
    } else {
        bad_file("wrong entry point magic");
    }
    if (version >= 3) {
        if (!r.tag("hs", 2)) bad_file("wrong heap start magic");
        r.take(w, 4);
        hs = be32(w);
        // Two more bytes follow the heap start; they are consumed without being used so that the
        // reader stands on the text tag.
        r.take(w, 2);
    } else {
        // Older files name no heap start, so the region above the data address is one stack size
        // long and the data must fit into it. Should this sum wrap for a very high address, the
        // 64-bit comparison below refuses the file.
        hs = da + ext_stack_size;
    }
    // The stack below the data address must not reach into the text (the
    // comparison in 64 bits, so that a data address below 4096 cannot wrap).
    if (uint64_t(da) < uint64_t(tl) + ext_stack_size) bad_file("data segment overlaps text segment");
    // The data must fit below the heap start, and the image must stay a size
    // the host can hold.
    if (uint64_t(da) + dl > hs) bad_file("data segment exceeds heap start");
    // The preceding check ensures hs >= da, so the difference cannot wrap. With a 4096-byte stack,
    // a data address of 0x2000 and a heap start of 0x3000 the image is 0x1000 + 0x1000 = 0x2000
    // bytes.
    const uint64_t image = uint64_t(hs) - da + ext_stack_size;
    if (image > ext_data_image_max) bad_file("data segment too large");
    if (e.debug_level) {
        const std::pair<const char*, uint32_t> lines[] = {{"Text Length:  ", tl},
                                                           {"Data Length:  ", dl},
                                                           {"Data Address: ", da},
                                                           {"EntryPoint:   ", ep},
                                                           {"Heap Start:   ", hs}};
        for (const auto& [label, value] : lines) {
            char b[64];
            std::snprintf(b, sizeof b, "%s%08X", label, value);
            msg_show_info(b);
        }
    }
    if (!r.tag("TEXT", 4)) bad_file("wrong text start magic");
    // A text longer than what the file still holds cannot be read whole;
    // the next magic check reports it.
    if (tl > file.size() - std::min(file.size(), r.at)) bad_file("wrong data start magic");
    // Allocated only after the length was compared with the rest of the file, so a damaged length
    // field cannot ask for gigabytes.
    std::vector<uint8_t> text(tl);
    r.take(text.data(), tl);
    if (!r.tag("DATA", 4)) bad_file("wrong data start magic");
    // Image offset 0 corresponds to the data address minus the stack size. The stack comes first,
    // then the file's data, then the space up to the heap start; whatever the file does not fill
    // begins as zero.
    std::vector<uint8_t> data(size_t(image), 0);
    if (dl > file.size() - std::min(file.size(), r.at)) bad_file("wrong file end magic");
    r.take(data.data() + ext_stack_size, dl);
    if (!r.tag("KSXE", 4)) bad_file("wrong file end magic");

    // Everything up to here went into locals, so a file refused by one of the checks leaves the
    // program fields of e untouched.
    e.version = version;
    e.text_length = tl;
    e.data_length = dl;
    e.data_address = da;
    e.entry = ep;
    e.heap_start = hs;
    e.text = std::move(text);
    e.data = std::move(data);
    e.layout = extension_layout{};
    e.layout.text_start = 0;
    e.layout.text_end = tl;
    // Cannot wrap: the overlap check has shown that the data address is at least the text length
    // plus the stack size.
    e.layout.data_start = da - ext_stack_size;
    e.layout.data_end = hs;
    e.layout.stack = da;
    // Taken after the moves, because the layout points into the vectors owned by e. Anything that
    // resizes or clears e.text or e.data must renew or drop the layout too, as extension_reset()
    // does.
    e.layout.text = e.text.data();
    e.layout.text_size = e.text.size();
    e.layout.data = e.data.data();
    e.layout.data_size = e.data.size();
}

void extension_read_file(extension_state& e, std::string& name) { extension_parse(e, task_read_file(name)); }

// --- lifecycle ------------------------------------------------------------------------------

void extension_no_change_signal() {}

// Brings the state back to "no extension" and may be run repeatedly; loading does so twice. The
// statements here leave the file name, the arguments, the debug level and the interpreter's
// time-out as they are.
void extension_reset(extension_state& e) {
    if (e.tasks) {
        e.tasks->other_magic = task_other_default;
        e.tasks->kernel_magic = task_kernel_default;
    }
    // Makes values remembered under the old number stale; extension_space_id_cached() compares
    // against it.
    ++e.generation;
    e.loaded = false;
    // A hook address of 0 means the extension offers no such hook, and the callers test for that
    // before they run anything.
    std::fill(std::begin(e.hooks), std::end(e.hooks), 0u);
    e.text.clear();
    e.text.shrink_to_fit();
    e.data.clear();
    e.data.shrink_to_fit();
    // Must go together with the vectors above, since its pointers referred to their memory.
    e.layout = extension_layout{};
    e.entry_context = extension_context{};
    e.commands.clear();
    e.command_table.clear();
    e.command_texts.clear();
    e.functions.clear();
    e.function_capacity = 0;
    e.function_table.clear();
    // Undoes the link in the record at host_end by putting the remembered rest back. Clearing the
    // pointer makes a second reset skip this step instead of writing through it again.
    if (e.host_end) {
        e.host_end->data = e.host_rest;
        e.host_end = nullptr;
    }
    e.modules_image.clear();
    e.modules_table.clear();
    e.space_cache_valid = false;
    e.remembered_type.clear();
    e.stat_analysis = ext_analysis{};
    e.list_analysis = ext_analysis{};
    e.changed();
}

// Sets only the owner and the trap-word service; the other services keep what they have. It is
// repeated before each ext_run(), so the owner is the state being run.
void extension_interp_bind(extension_state& e) {
    e.interp.services.owner = &e;
    e.interp.services.service = service_trampoline;
}

void extension_load_bytes(extension_state& e, const std::vector<uint8_t>& file, const uint32_t* args, int count) {
    // The reset comes before the parsing, so a file that is refused leaves no extension loaded
    // rather than the previous one.
    extension_reset(e);
    extension_parse(e, file);
    // Words the caller did not give read as 0, and words beyond ext_arg_words are ignored.
    std::fill(std::begin(e.args), std::end(e.args), 0u);
    for (int i = 0; i < count && i < ext_arg_words; ++i) e.args[i] = args[i];
    e.loaded = true;
    extension_interp_bind(e);
    extension_context& c = e.entry_context;
    c = extension_context{};
    // The entry routine runs on e.layout, thus on the persistent image itself: what it writes
    // there is the starting state that later calls copy.
    ppc_interp_init(c, e.interp, e.layout);
    const int site = e.site;
    // The site tells the services from which kind of call they are reached; the caller's value
    // comes back afterwards.
    e.site = exs_entry;
    ppc_interp_call(c, e.entry, "");
    e.site = site;
    // An entry routine that ends with an error takes the whole extension away again. c refers to
    // e.entry_context, which the reset clears, so the status has to be read first.
    if (c.status != 0) extension_reset(e);
    e.changed();
}

void extension_load(extension_state& e, const char* name, const uint32_t* args, int count) {
    extension_reset(e);
    // Set after the reset and before the read. extension_load_bytes() resets once more, but that
    // leaves the name in place.
    e.file_name = name ? name : "";
    extension_load_bytes(e, task_read_file(e.file_name), args, count);
}

// --- calls ------------------------------------------------------------------------------------

void extension_data_snapshot(extension_state& e, ext_call& call) {
    // Never smaller than the stack, so that even without any data image the context gets a real
    // buffer.
    call.copy.assign(std::max<size_t>(e.data.size(), ext_stack_size), 0);
    if (!e.data.empty()) std::memcpy(call.copy.data(), e.data.data(), e.data.size());
    call.c = extension_context{};
    extension_layout l = e.layout;
    // Only the host side is redirected to the copy; the extension addresses stay the same and the
    // text is shared. A hook's writes therefore end with the copy, and pointers it returns must be
    // resolved through this call's context.
    l.data = call.copy.data();
    l.data_size = call.copy.size();
    ppc_interp_init(call.c, e.interp, l);
}

// Results that lie in extension memory must be read before this. Clearing the layout's pointer and
// size keeps the context from referring to the freed image.
void extension_data_release(extension_state&, ext_call& call) {
    call.copy.clear();
    call.copy.shrink_to_fit();
    call.c.layout.data = nullptr;
    call.c.layout.data_size = 0;
}

uint32_t ext_run(extension_state& e, ext_call& call, int site, uint32_t hook, const char* signature,
                 const ext_arg* args, int count, bool* ok) {
    // These three values are shared by the whole state. Saving them lets a run that starts while
    // another is under way give the outer one its own values back.
    const int saved_site = e.site;
    std::vector<uint8_t>* saved_copy = e.call_copy;
    extension_context* saved_current = e.interp.current;
    e.site = site;
    e.call_copy = &call.copy;
    extension_interp_bind(e);
    call.c.interp = &e.interp;
    uint32_t r3 = 0;
    try {
        r3 = ppc_interp_call(call.c, hook, signature, args, count);
    } catch (...) {
        // Restored on an exception as well; otherwise call_copy and the current context would go
        // on pointing into a call that is being destroyed.
        e.site = saved_site;
        e.call_copy = saved_copy;
        e.interp.current = saved_current;
        throw;
    }
    // The debugger link reads the current context: never a call's that ended.
    e.site = saved_site;
    e.call_copy = saved_copy;
    e.interp.current = saved_current;
    // r3 is returned even when the run ended with an error, so it means something only together
    // with this flag.
    if (ok) *ok = call.c.status == 0;
    return r3;
}

namespace {

// A hook on a fresh data copy.
uint32_t run_hook(extension_state& e, ext_call& call, int hook, int site, const char* signature = "",
                  std::initializer_list<uint32_t> words = {}, bool* ok = nullptr) {
    // Each use starts from the persistent image, so a hook sees nothing of what an earlier hook
    // wrote to its copy. The caller keeps `call` and reads results from it.
    extension_data_snapshot(e, call);
    ext_arg args[8];
    int n = 0;
    for (uint32_t w : words)
        if (n < 8) args[n++].word = w;
    bool good = false;
    const uint32_t r = ext_run(e, call, site, e.hooks[hook], signature, args, n, &good);
    if (ok) *ok = good;
    return r;
}

// For hooks that return the address of a result: both 0 and 0xffffffff stand for "no result".
// Hooks whose plain value may be 0, such as a task ID, need their own test.
bool failed(bool ok, uint32_t r) { return !ok || r == 0 || r == 0xffffffffu; }

// This magic also ends the task lists and is the answer when no task matches, so readers and
// writers of a list must use the same one.
uint32_t other_magic(const extension_state& e) { return e.tasks ? e.tasks->other_magic : task_other_default; }

// Reads `n` words from extension memory at an address.
std::vector<uint32_t> words_at(ext_call& call, uint32_t address, int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(ppc_interp_read_word(call.c, address + 4 * uint32_t(i)));
    return out;
}

std::string text_at(ext_call& call, uint32_t address, size_t max) {
    size_t n = 0;
    const char* p = ext_text(call.c, address, max, &n);
    // Builds a string of its own, so the text remains valid after the data copy is released.
    return std::string(p, n);
}

}  // namespace

// --- task information -----------------------------------------------------------------------

uint32_t extension_task_id(extension_state& e, uint32_t magic, bool* ok) {
    *ok = false;
    if (!e.loaded || !e.hooks[exh_task_id]) return 0;
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_task_id, exs_task_id, "i", {magic}, &good);
    extension_data_release(e, call);
    // An ID of 0 is a valid answer, which is why success goes out through *ok and the returned 0
    // alone does not tell a failure.
    if (!good || r == 0xffffffffu) return 0;
    *ok = true;
    return r;
}

std::string extension_task_name(extension_state& e, uint32_t magic) {
    if (!e.loaded || !e.hooks[exh_task_name]) return std::string();
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_task_name, exs_task_name, "i", {magic}, &good);
    std::string name;
    if (!failed(good, r)) name = text_at(call, r, task_name_max);
    extension_data_release(e, call);
    return name;
}

std::string extension_task_display_name(extension_state& e, uint32_t magic) {
    // Order of preference: a name set by hand, the two fixed names, then the extension's hook.
    // Names cached earlier are not used as an answer here; they are only refreshed below.
    if (e.tasks) {
        for (const task_name_entry& n : e.tasks->names)
            if (n.magic == magic && n.origin == tno_manual) return n.name;
        if (magic == e.tasks->other_magic) return "(other)";
        if (magic == e.tasks->kernel_magic) return "(kernel)";
    }
    const std::string name = extension_task_name(e, magic);
    // An empty result leaves an earlier cached entry as it was.
    if (name.empty() || !e.tasks) return name;
    // A manual entry with this magic has already returned above, so the entry overwritten here is
    // not one of those.
    for (task_name_entry& n : e.tasks->names)
        if (n.magic == magic) {
            std::snprintf(n.name, sizeof n.name, "%s", name.c_str());
            return name;
        }
    task_name_entry n;
    n.magic = magic;
    n.origin = tno_cached;
    std::snprintf(n.name, sizeof n.name, "%s", name.c_str());
    // May reallocate the list, so a caller must not hold a reference into e.tasks->names across
    // this function.
    e.tasks->names.push_back(n);
    return name;
}

// `out` needs room for ext_list_max words. The result is the number of tasks, with the other-task
// magic stored behind them, or -1 when there is no list hook. Hook words A, B, other give out =
// {A, B, other} and 2.
int extension_task_list(extension_state& e, uint32_t* out) {
    const uint32_t other = other_magic(e);
    if (!e.loaded || !e.hooks[exh_task_list]) {
        out[0] = other;
        return -1;
    }
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_task_list, exs_lists, "", {}, &good);
    int n = 0;
    if (!failed(good, r))
        for (; n < ext_list_max - 1; ++n) {
            const uint32_t m = ppc_interp_read_word(call.c, r + 4 * uint32_t(n));
            if (m == other) break;
            out[n] = m;
        }
    out[n] = other;
    extension_data_release(e, call);
    return n;
}

void extension_task_stack(extension_state& e, uint32_t out[4], uint32_t magic) {
    // Preset to "nothing found": i_stack() recognises a missing result by the other-task magic in
    // the first word.
    out[0] = other_magic(e);
    out[1] = out[2] = out[3] = 0;
    if (!e.loaded || !e.hooks[exh_task_stack]) return;
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_task_stack, exs_task_stack, "i", {magic}, &good);
    if (!failed(good, r))
        for (int i = 0; i < 4; ++i) out[i] = ppc_interp_read_word(call.c, r + 4 * uint32_t(i));
    extension_data_release(e, call);
}

int extension_task_context(extension_state& e, uint32_t magic, std::vector<task_register>* out) {
    out->clear();
    if (!e.loaded || !e.hooks[exh_task_context]) return 0;
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_task_context, exs_task_id, "i", {magic}, &good);
    if (failed(good, r)) {
        extension_data_release(e, call);
        return 0;
    }
    // Entries of 12 bytes until a name address 0; at most a register file's worth.
    for (uint32_t i = 0; i < 128; ++i) {
        // Entry 2, for example, starts at r + 24: the address of its name there, its value at r +
        // 28, its kind at r + 32.
        const uint32_t at = r + 12 * i;
        const uint32_t name = ppc_interp_read_word(call.c, at);
        if (!name) break;
        task_register reg;
        reg.name = text_at(call, name, 32);
        reg.value = ppc_interp_read_word(call.c, at + 4);
        reg.kind = int(ppc_interp_read_word(call.c, at + 8));
        out->push_back(reg);
    }
    extension_data_release(e, call);
    // 1 says that the hook ran and gave a table, even if the table has no entries; 0 is kept for a
    // missing or failed hook.
    return 1;
}

namespace {
// The hook returns the address of two words, an address and a size. Without a result the size is 0
// and *address keeps its old value.
int address_size_hook(extension_state& e, int hook, uint32_t* address) {
    if (!e.loaded || !e.hooks[hook]) return 0;
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, hook, exs_magic_info, "", {}, &good);
    int size = 0;
    if (!failed(good, r)) {
        *address = ppc_interp_read_word(call.c, r);
        size = int(ppc_interp_read_word(call.c, r + 4));
    }
    extension_data_release(e, call);
    return size;
}

// Splits the hook's list of word pairs into two vectors. The pairs (1, 10), (2, 20) and an end
// word 0xffffffff give first = {1, 2, 0xffffffff} and second = {10, 20}, so `first` is one longer.
void pair_list(extension_state& e, int hook, const char* signature, std::initializer_list<uint32_t> words,
               std::vector<uint32_t>* first, std::vector<uint32_t>* second) {
    first->clear();
    second->clear();
    if (e.loaded && e.hooks[hook]) {
        ext_call call;
        bool good = false;
        const int site = e.site;
        const uint32_t r = run_hook(e, call, hook, exs_lists, signature, words, &good);
        if (!failed(good, r))
            for (int i = 0; i < ext_list_max; ++i) {
                const uint32_t a = ppc_interp_read_word(call.c, r + 8 * uint32_t(i));
                if (a == 0xffffffffu) break;
                first->push_back(a);
                second->push_back(ppc_interp_read_word(call.c, r + 8 * uint32_t(i) + 4));
            }
        extension_data_release(e, call);
        e.site = site;
    }
    // Added without a hook or result too, so a walk along `first` finds its end in each case.
    first->push_back(0xffffffffu);
}
}  // namespace

int extension_magic_info(extension_state& e, uint32_t* address) { return address_size_hook(e, exh_magic_info, address); }
int extension_space_id_info(extension_state& e, uint32_t* address) {
    return address_size_hook(e, exh_space_id_info, address);
}

void extension_translation_list(extension_state& e, std::vector<uint32_t>* first, std::vector<uint32_t>* second) {
    pair_list(e, exh_translation_list, "", {}, first, second);
}

bool extension_has_space_pages(const extension_state& e) { return e.loaded && e.hooks[exh_space_page_list]; }

void extension_space_page_list(extension_state& e, uint32_t space, std::vector<uint32_t>* first,
                               std::vector<uint32_t>* second) {
    pair_list(e, exh_space_page_list, "i", {space}, first, second);
}

// Stricter than e.loaded: it also asks for the space ID hook, without which extension_call() has
// nothing to run.
bool extension_loaded(const extension_state& e) { return e.loaded && e.hooks[exh_task_space_id]; }

uint32_t extension_call(extension_state& e, uint32_t magic) {
    if (!e.loaded || !e.hooks[exh_task_space_id]) return 0;
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_task_space_id, exs_task_id, "i", {magic}, &good);
    extension_data_release(e, call);
    // Errors and values from 0xffff upwards become 0, so 0x12 is returned as it is while 0xffff
    // gives 0.
    return good && r != 0xffffffffu && r < 0xffffu ? r : 0;
}

uint32_t extension_space_id_cached(extension_state& e, uint32_t magic) {
    // One entry, for the magic asked last. The generation catches a reload between two questions.
    // The 0 of a failed call is remembered like any other value.
    if (e.space_cache_valid && e.space_cache_generation == e.generation && e.space_cache_magic == magic)
        return e.space_cache_value;
    e.space_cache_value = extension_call(e, magic);
    e.space_cache_magic = magic;
    e.space_cache_generation = e.generation;
    e.space_cache_valid = true;
    return e.space_cache_value;
}

bool extension_has_trace_id(const extension_state& e) { return e.loaded && e.hooks[exh_task_trace_id]; }

uint32_t extension_task_trace_id(extension_state& e, uint32_t magic) {
    if (!extension_has_trace_id(e)) return 0;
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_task_trace_id, exs_task_id, "i", {magic}, &good);
    extension_data_release(e, call);
    // Only a failed run is turned into 0; other values, 0xffffffff included, are passed on as the
    // hook gave them.
    return good ? r : 0;
}

uint32_t extension_task_by_name(extension_state& e, const char* name) {
    uint32_t list[ext_list_max];
    const int n = extension_task_list(e, list);
    // With no list hook n is -1 and the loop does not run. Names are compared exactly, and the
    // first match in list order wins.
    for (int i = 0; i < n; ++i) {
        const std::string shown = e.tasks ? task_name_of_id(*e.tasks, list[i]) : extension_task_display_name(e, list[i]);
        if (shown == name) return list[i];
    }
    return other_magic(e);
}

uint32_t extension_task_by_id(extension_state& e, uint32_t id) {
    uint32_t list[ext_list_max];
    const int n = extension_task_list(e, list);
    for (int i = 0; i < n; ++i) {
        bool ok = false;
        // The left operand is evaluated first, so ok already belongs to this task. Without it, a
        // task whose hook failed would return 0 and match a search for ID 0. Each task costs one
        // run of the hook.
        if (extension_task_id(e, list[i], &ok) == id && ok) return list[i];
    }
    return other_magic(e);
}

// --- StackEx --------------------------------------------------------------------------------

int extension_stackex_list(extension_state& e, uint32_t* magics, uint32_t* values) {
    // Like the task list, but with pairs of magic and value. Only `magics` gets the terminator,
    // and a missing hook gives 0 here rather than -1.
    const uint32_t other = other_magic(e);
    int n = 0;
    if (e.loaded && e.hooks[exh_stackex_list]) {
        ext_call call;
        bool good = false;
        const uint32_t r = run_hook(e, call, exh_stackex_list, exs_lists, "", {}, &good);
        if (!failed(good, r))
            for (; n < ext_list_max - 1; ++n) {
                const uint32_t m = ppc_interp_read_word(call.c, r + 8 * uint32_t(n));
                if (m == other) break;
                magics[n] = m;
                values[n] = ppc_interp_read_word(call.c, r + 8 * uint32_t(n) + 4);
            }
        extension_data_release(e, call);
    }
    magics[n] = other;
    return n;
}

void extension_stackex_init(extension_state& e, uint32_t* list) {
    list[0] = other_magic(e);
    uint32_t values[ext_list_max];
    // The extension's own StackEx list is preferred, with the ordinary task list as the
    // substitute. Both write their own terminator; without either hook, the preset list[0] leaves
    // the list empty.
    if (e.hooks[exh_stackex_list])
        extension_stackex_list(e, list, values);
    else if (e.hooks[exh_task_list])
        extension_task_list(e, list);
    // Cleared first, so that a missing or failed init hook also switches extension_stackex_task()
    // off.
    e.hooks[exh_stackex_task] = 0;
    if (!e.loaded || !e.hooks[exh_stackex_init]) return;
    ext_call call;
    bool good = false;
    const uint32_t r = run_hook(e, call, exh_stackex_init, exs_state_init, "", {}, &good);
    extension_data_release(e, call);
    // The init hook's result is itself the address of the hook to run per task; a result of 0
    // leaves that hook absent.
    if (good && r != 0xffffffffu) e.hooks[exh_stackex_task] = r;
}

void extension_stackex_task(extension_state& e, uint32_t out[4], uint32_t a, uint32_t b, std::vector<uint8_t>& image) {
    out[0] = other_magic(e);
    out[1] = out[2] = out[3] = 0;
    if (!e.loaded || !e.hooks[exh_stackex_task]) return;
    ext_call call;
    // The caller's image moves in for the run and goes back at the end, so what the hook writes
    // carries over from task to task. An image that is too small, such as an empty one at the
    // first call, is replaced by a new copy of the persistent data.
    call.copy.swap(image);
    if (call.copy.size() < std::max<size_t>(e.data.size(), ext_stack_size)) {
        call.copy.assign(std::max<size_t>(e.data.size(), ext_stack_size), 0);
        std::memcpy(call.copy.data(), e.data.data(), e.data.size());
    }
    // The layout is built only now, because the swap and the assignment above decide which buffer
    // call.copy holds.
    extension_layout l = e.layout;
    l.data = call.copy.data();
    l.data_size = call.copy.size();
    ppc_interp_init(call.c, e.interp, l);
    ext_arg args[2];
    args[0].word = a;
    args[1].word = b;
    bool good = false;
    const uint32_t r = ext_run(e, call, exs_task_stack, e.hooks[exh_stackex_task], "ii", args, 2, &good);
    if (!failed(good, r)) {
        const std::vector<uint32_t> w = words_at(call, r, 4);
        out[0] = w[0];
        // Words 1 and 2 change places: hook words {m, A, B, C} go out as {m, B, A, C}.
        out[1] = w[2];
        out[2] = w[1];
        out[3] = w[3];
    }
    call.copy.swap(image);
}

// --- modules ----------------------------------------------------------------------------------

const std::vector<uint32_t>& extension_modules(extension_state& e, uint32_t space) {
    // Static because the function returns a reference; it must outlive the call just like
    // e.modules_table, which stays valid only until the next call clears it.
    static const std::vector<uint32_t> empty{0xffffffffu, 0xffffffffu};
    e.modules_table.clear();
    e.modules_space = space;
    // The addresses in these two slots come from the extension at run time. Clearing them and the
    // table first means that an early return leaves nothing of the previous space behind.
    e.hooks[exh_modules_list] = e.hooks[exh_modules_info] = 0;
    if (!e.loaded || !e.hooks[exh_get_modules]) return empty;
    ext_call call;
    bool good = false;
    uint32_t r = run_hook(e, call, exh_get_modules, exs_modules, "", {}, &good);
    if (failed(good, r)) return empty;
    // The first hook returns the address of two words: the routine that lists the modules and the
    // one that describes a single module.
    e.hooks[exh_modules_list] = ppc_interp_read_word(call.c, r);
    e.hooks[exh_modules_info] = ppc_interp_read_word(call.c, r + 4);
    if (!e.hooks[exh_modules_list]) return empty;
    ext_arg arg;
    arg.word = space;
    // The list routine starts from a new copy, without what the first hook wrote to its own.
    extension_data_snapshot(e, call);
    r = ext_run(e, call, exs_modules, e.hooks[exh_modules_list], "i", &arg, 1, &good);
    if (failed(good, r)) return empty;
    // The end pair is stored along with the others, and the bound stops a list that has no end
    // key. One module followed by key 0 gives {K, V, 0, x}, before the host's own pair is added.
    for (int i = 0; i < 4096; ++i) {
        const uint32_t key = ppc_interp_read_word(call.c, r + 8 * uint32_t(i));
        const uint32_t value = ppc_interp_read_word(call.c, r + 8 * uint32_t(i) + 4);
        e.modules_table.push_back(key);
        e.modules_table.push_back(value);
        if (key == 0 || key == 0xffffffffu) break;
    }
    // Kept because the table's values may refer to data that the list routine built in its copy;
    // extension_module_info() runs on this image.
    e.modules_image = call.copy;
    // A single pair is just the end mark or one without a successor, and the caller gets the
    // shared empty list.
    if (e.modules_table.size() <= 2) {
        e.modules_table.clear();
        return empty;
    }
    // Gives the table a uniform end mark, also when the extension ended it with key 0 or the bound
    // was reached. extension_modules_changed() counts on exactly this one extra pair.
    e.modules_table.push_back(0xffffffffu);
    e.modules_table.push_back(0xffffffffu);
    return e.modules_table;
}

bool extension_module_info(extension_state& e, uint32_t key, ext_module_info* out) {
    if (!e.hooks[exh_modules_info]) return false;
    for (size_t i = 0; i + 1 < e.modules_table.size(); i += 2) {
        if (e.modules_table[i] == 0xffffffffu || e.modules_table[i] == 0) break;
        if (e.modules_table[i] != key) continue;
        ext_call call;
        extension_data_snapshot(e, call);
        // Restores the memory as the list routine left it. Because the sizes are equal, the bytes
        // fit the buffer the snapshot allocated, and the layout's pointer to it stays right. With
        // another size the plain copy is used.
        if (e.modules_image.size() == call.copy.size()) call.copy = e.modules_image;
        ext_arg args[2];
        args[0].word = key;
        // The second word of the pair goes back to the extension unchanged; the host does not
        // interpret it.
        args[1].word = e.modules_table[i + 1];
        bool good = false;
        const uint32_t r = ext_run(e, call, exs_modules, e.hooks[exh_modules_info], "ii", args, 2, &good);
        if (failed(good, r)) return false;
        const std::vector<uint32_t> w = words_at(call, r, 8);
        const uint32_t cls = ext_class(e);
        out->w0 = w[0];
        out->w1 = w[1];
        out->address = w[2];
        out->address_class = cls;
        out->w3 = w[3];
        out->address2 = w[4];
        out->address2_class = cls;
        out->w5 = w[5];
        out->w6 = w[6];
        // The last of the eight words is the address of the name, which is why the text is fetched
        // while the call's copy still exists.
        out->name = text_at(call, w[7], 256);
        return true;
    }
    return false;
}

int extension_modules_changed(extension_state& e) {
    // With no earlier table to compare against, or when the hook fails, the answer is "changed",
    // so that the caller reads the list anew.
    if (!e.loaded || !e.hooks[exh_modules_list] || e.modules_table.empty()) return 1;
    ext_call call;
    extension_data_snapshot(e, call);
    ext_arg arg;
    arg.word = e.modules_space;
    bool good = false;
    const uint32_t r = ext_run(e, call, exs_modules, e.hooks[exh_modules_list], "i", &arg, 1, &good);
    if (failed(good, r)) return 1;
    const size_t stored = e.modules_table.size() - 2;  // without the host's {-1, -1}
    // The table is stored flat, so word i lies at r + 4 * i. The end key is compared as well: a
    // module appended to the list puts its key where the old end key stood and is noticed.
    for (size_t i = 0; i < stored; ++i)
        if (ppc_interp_read_word(call.c, r + 4 * uint32_t(i)) != e.modules_table[i]) return 1;
    return 0;
}

// --- trace analyses -------------------------------------------------------------------------------

namespace {
// A run on an analysis's own image.
uint32_t analysis_run(extension_state& e, ext_analysis& a, int site, uint32_t hook, const char* signature,
                      const ext_arg* args, int count, bool* ok, ext_call& call) {
    // The analysis's image is lent to the call, so what the hook writes is still there at the next
    // record, unlike with run_hook(). During the run a.image does not hold it.
    call.copy.swap(a.image);
    extension_layout l = e.layout;
    l.data = call.copy.data();
    l.data_size = call.copy.size();
    ppc_interp_init(call.c, e.interp, l);
    uint32_t r = 0;
    try {
        r = ext_run(e, call, site, hook, signature, args, count, ok);
    } catch (...) {
        // Without this swap the image would be destroyed with the call, and the analysis would
        // lose what it had gathered.
        call.copy.swap(a.image);
        throw;
    }
    call.copy.swap(a.image);
    // Callers still read results through `call` after the image has gone back. Swapping moves the
    // buffer without copying it, so extension addresses continue to resolve as long as a.image is
    // not changed.
    call.c.layout.data = a.image.data();
    return r;
}

void fill_image(extension_state& e, ext_analysis& a) {
    // Starts the analysis afresh from the persistent data and discards what an earlier one had
    // gathered.
    a.image.assign(std::max<size_t>(e.data.size(), ext_stack_size), 0);
    if (!e.data.empty()) std::memcpy(a.image.data(), e.data.data(), e.data.size());
}

// Sets the position from which the run reads trace records. The record functions later compare
// e.record with their starting record to see how far the run got.
void set_record(extension_state& e, int32_t record, trace_source* reader) {
    e.reader = reader;
    e.record = record;
    e.record_last = record;
    e.record_valid = false;
}
}  // namespace

void extension_analyzer_list_init(extension_state& e, ext_analysis& a) {
    fill_image(e, a);
    // Cleared before the checks, so that a missing or failed init hook makes the record and column
    // calls return at once.
    a.record_hook = a.column_hook = 0;
    if (!e.loaded || !e.hooks[exh_analyzer_list]) return;
    ext_call call;
    bool good = false;
    const uint32_t r = analysis_run(e, a, exs_list_init, e.hooks[exh_analyzer_list], "", nullptr, 0, &good, call);
    if (failed(good, r)) return;
    a.record_hook = ppc_interp_read_word(call.c, r);
    a.column_hook = ppc_interp_read_word(call.c, r + 4);
}

uint32_t extension_analyzer_list_record(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                        uint32_t* out) {
    if (!e.loaded || !a.record_hook) return 0;
    set_record(e, record, reader);
    ext_call call;
    bool good = false;
    const uint32_t r = analysis_run(e, a, exs_list_record, a.record_hook, "", nullptr, 0, &good, call);
    // On this path *out is not written, so the caller must have given it a value if it reads it
    // after a 0.
    if (failed(good, r)) return 0;
    *out = ppc_interp_read_word(call.c, r + 4);
    return ppc_interp_read_word(call.c, r);
}

uint32_t extension_analyzer_list_column(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                        uint32_t x, uint32_t y, ext_output* out) {
    if (!e.loaded || !a.column_hook) return 0;
    set_record(e, record, reader);
    ext_output* saved = e.out;
    // The services write into this object during the run. It belongs to the caller, as a local in
    // i_list_column(), so the old pointer must be put back on an exception too.
    e.out = out;
    ext_call call;
    ext_arg args[2];
    args[0].word = x;
    args[1].word = y;
    bool good = false;
    uint32_t r = 0;
    try {
        // "t2" pushes both words as one block, and the hook gets the block's address in a single
        // register instead of two arguments.
        r = analysis_run(e, a, exs_list_column, a.column_hook, "t2", args, 2, &good, call);
    } catch (...) {
        e.out = saved;
        throw;
    }
    e.out = saved;
    return r;
}

void extension_analyzer_stat_init(extension_state& e, ext_analysis& a, uint32_t out[4]) {
    fill_image(e, a);
    a.record_hook = 0;
    if (!e.loaded || !e.hooks[exh_analyzer_stat]) return;
    ext_call call;
    bool good = false;
    const uint32_t r = analysis_run(e, a, exs_stat_init, e.hooks[exh_analyzer_stat], "", nullptr, 0, &good, call);
    if (failed(good, r)) return;
    // Four words go to the caller and the fifth is the address of the hook for each record. After
    // a failure `out` keeps what it held.
    const std::vector<uint32_t> w = words_at(call, r, 5);
    for (int i = 0; i < 4; ++i) out[i] = w[size_t(i)];
    a.record_hook = w[4];
}

int extension_analyzer_stat_record(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                   uint32_t* out) {
    *out = 0;
    if (!e.loaded || !a.record_hook) return 0;
    set_record(e, record, reader);
    ext_call call;
    bool good = false;
    const uint32_t r = analysis_run(e, a, exs_stat_record, a.record_hook, "", nullptr, 0, &good, call);
    *out = good && r != 0xffffffffu ? r : 0;
    // The number of records the run moved on: started at 100 with e.record left at 103, it returns
    // 3. A run that did not move gives 0.
    return int(e.record - record);
}

uint32_t extension_task_state_init(extension_state& e, ext_analysis& a) {
    std::fill(std::begin(e.shadow), std::end(e.shadow), 0xffffffffu);
    fill_image(e, a);
    e.hooks[exh_task_state_record] = 0;
    if (!e.loaded || !e.hooks[exh_task_state]) return 0;
    ext_call call;
    bool good = false;
    const uint32_t r = analysis_run(e, a, exs_state_init, e.hooks[exh_task_state], "", nullptr, 0, &good, call);
    // The result of the init hook is the address of the record hook. The value returned below is
    // the raw one, so it can also be 0xffffffff.
    if (good && r != 0xffffffffu) e.hooks[exh_task_state_record] = r;
    return r;
}

int extension_task_state_record(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                uint32_t* magic, uint32_t* state) {
    if (!e.loaded || !e.hooks[exh_task_state_record]) return 0;
    set_record(e, record, reader);
    ext_call call;
    bool good = false;
    const uint32_t r =
        analysis_run(e, a, exs_state_record, e.hooks[exh_task_state_record], "", nullptr, 0, &good, call);
    // After a failure *magic and *state stay as they were while the distance moved is still
    // returned, so the caller should preset both.
    if (!failed(good, r)) {
        *magic = ppc_interp_read_word(call.c, r);
        *state = ppc_interp_read_word(call.c, r + 4);
    }
    return int(e.record - record);
}

// --- the task model's interface -------------------------------------------------------------------

namespace {
extension_state& ext_of(void* c) { return *static_cast<extension_state*>(c); }
bool i_loaded(void* c) { return ext_of(c).loaded; }
void i_load(void* c, const char* file, const uint32_t* values, int count) { extension_load(ext_of(c), file, values, count); }
void i_reset(void* c) { extension_reset(ext_of(c)); }
bool i_by_id(void* c, uint32_t id, uint32_t* magic) {
    extension_state& e = ext_of(c);
    // false means only that there is no task list. An ID that no task has still returns true, with
    // the other-task magic.
    if (!e.loaded || !e.hooks[exh_task_list]) return false;
    *magic = extension_task_by_id(e, id);
    return true;
}
bool i_by_name(void* c, const char* name, uint32_t* magic) {
    extension_state& e = ext_of(c);
    if (!e.loaded || !e.hooks[exh_task_list]) return false;
    *magic = extension_task_by_name(e, name);
    return true;
}
int i_list(void* c, uint32_t* out, int max) {
    extension_state& e = ext_of(c);
    // A full-size list is needed, because extension_task_list() may write ext_list_max words, more
    // than the caller's max.
    uint32_t list[ext_list_max];
    const int n = extension_task_list(e, list);
    if (n < 0) return -1;
    // One place is reserved for the terminator: with max = 4 and ten tasks, three magics and the
    // other-task magic are stored and 3 is returned. max must be at least 1.
    const int k = std::min(n, max - 1);
    std::memcpy(out, list, sizeof(uint32_t) * size_t(k));
    out[k] = other_magic(e);
    return k;
}
bool i_name(void* c, uint32_t magic, std::string* name) {
    extension_state& e = ext_of(c);
    if (!e.loaded || !e.hooks[exh_task_name]) return false;
    *name = extension_task_display_name(e, magic);
    return !name->empty();
}
bool i_id(void* c, uint32_t magic, int32_t* id) {
    bool ok = false;
    *id = int32_t(extension_task_id(ext_of(c), magic, &ok));
    return ok;
}
bool i_magic(void* c, uint32_t* address, int* size) {
    extension_state& e = ext_of(c);
    if (!e.loaded || !e.hooks[exh_magic_info]) return false;
    *size = extension_magic_info(e, address);
    return true;
}
bool i_stack(void* c, uint32_t magic, uint32_t* low, uint32_t* high, uint32_t* sp) {
    extension_state& e = ext_of(c);
    if (!e.loaded || !e.hooks[exh_task_stack]) return false;
    uint32_t w[4];
    extension_task_stack(e, w, magic);
    // The other-task magic in the first word means that no stack was found, unless that very magic
    // was asked for.
    if (w[0] == other_magic(e) && magic != other_magic(e)) return false;
    // The hook's words: magic, stack pointer, high end, low end.
    *sp = w[1];
    *high = w[2];
    *low = w[3];
    return true;
}
bool i_context(void* c, uint32_t magic, std::vector<task_register>* out) {
    return extension_task_context(ext_of(c), magic, out) != 0;
}
uint32_t i_space(void* c, uint32_t magic) { return extension_space_id_cached(ext_of(c), magic); }
const command_record* i_commands(void* c) {
    extension_state& e = ext_of(c);
    // The pointer leads into e.command_table, so it is valid only until that table changes or the
    // extension is reset.
    return e.commands.empty() || e.command_table.empty() ? nullptr : e.command_table.data();
}
}  // namespace

namespace {
bool i_has_stat(void* c) {
    const extension_state& e = ext_of(c);
    return e.loaded && e.hooks[exh_analyzer_stat];
}
bool i_stat_init(void* c, uint32_t out[4]) {
    extension_state& e = ext_of(c);
    if (!i_has_stat(c)) return false;
    extension_analyzer_stat_init(e, e.stat_analysis, out);
    return true;
}
int i_stat_record(void* c, int32_t record, trace_source& s, uint32_t* magic) {
    extension_state& e = ext_of(c);
    if (!i_has_stat(c) || !e.stat_analysis.record_hook) return 0;
    const int moved = extension_analyzer_stat_record(e, e.stat_analysis, record, &s, magic);
    // Without a usable magic the distance is reported as 0, even if the run moved on.
    return *magic == 0 || *magic == 0xffffffffu ? 0 : moved;
}
bool i_has_list(void* c) {
    const extension_state& e = ext_of(c);
    return e.loaded && e.hooks[exh_analyzer_list];
}
void i_list_init(void* c) {
    extension_state& e = ext_of(c);
    extension_analyzer_list_init(e, e.list_analysis);
}
uint32_t i_list_record(void* c, int32_t record, trace_source& s, uint32_t* value) {
    extension_state& e = ext_of(c);
    if (!e.list_analysis.record_hook) return 0;
    return extension_analyzer_list_record(e, e.list_analysis, record, &s, value);
}
void i_list_column(void* c, int32_t record, trace_source& s, int lines, uint32_t magic,
                   std::vector<std::string>* out) {
    extension_state& e = ext_of(c);
    if (!e.list_analysis.column_hook) return;
    ext_output o;
    // Line mode collects the text in o.lines. The last line is an index, so five lines give 4,
    // whereas the hook gets the count itself together with the magic.
    o.text_mode = false;
    o.last_line = lines - 1;
    extension_analyzer_list_column(e, e.list_analysis, record, &s, uint32_t(lines), magic, &o);
    *out = o.lines;
}
}  // namespace

task_extension extension_task_interface(extension_state& e) {
    // Starting from the default table leaves valid entries wherever nothing is assigned below. The
    // context is a plain pointer, so e must outlive the interface.
    task_extension x = task_extension_none;
    x.context = &e;
    x.loaded = i_loaded;
    x.load = i_load;
    x.reset = i_reset;
    x.task_by_id = i_by_id;
    x.task_by_name = i_by_name;
    x.task_list = i_list;
    x.display_name = i_name;
    x.task_id = i_id;
    x.magic_info = i_magic;
    x.task_stack = i_stack;
    x.task_context = i_context;
    x.space_id = i_space;
    x.commands = i_commands;
    x.has_stat = i_has_stat;
    x.stat_init = i_stat_init;
    x.stat_record = i_stat_record;
    x.has_list = i_has_list;
    x.list_init = i_list_init;
    x.list_record = i_list_record;
    x.list_column = i_list_column;
    return x;
}

// --- the EXTension group --------------------------------------------------------------------------

void ext_config_command(extension_state& e, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_config | fname_optional);
    uint32_t values[ext_arg_words] = {};
    // The first empty parameter ends the list, and the remaining words stay 0. An address
    // contributes only its offset, a number its low 32 bits.
    for (int i = 0; i < ext_arg_words; ++i) {
        const uint32_t type = args_value_checked(tm_address | tm_empty | av_address);
        if (type == tm_empty) break;
        const expr_result& r = par_result();
        values[i] = type == tm_address ? r.value.adr.offset : uint32_t(r.value.i);
    }
    // Parsing comes first and must have no effect on the extension: in a preview the command ends
    // here.
    if (args_end() == exec_preview) return;
    if (e.tasks && e.tasks->extension_by_config) {
        // The extension came with TASK.CONFIG: its reset is the task configuration's.
        task_config_reset(*e.tasks);
    }
    extension_load(e, name.c_str(), values, ext_arg_words);
    // Counted up after loading, so that the task model takes what it remembered from before as
    // outdated.
    if (e.tasks) ++e.tasks->generation;
}

void ext_debug_command(extension_state& e, const cmd_call&) {
    const uint32_t type = args_plain_value();
    const int64_t v = type == tm_empty ? 0 : args_value_number();
    if (args_end() == exec_preview) return;
    // The unsigned comparison refuses both ends at once: 3 is too big, and -1 becomes a huge
    // number.
    if (uint64_t(v) > 2) {
        msg_show_info("Allowed Debug Values: 0/1/2");
        return;
    }
    e.debug_level = int(v);
}

void ext_timeout_command(extension_state& e, const cmd_call&) {
    const uint32_t type = args_plain_value();
    const int64_t v = type == tm_empty ? int64_t(ext_default_timeout_ms) : args_value_number();
    if (args_end() == exec_preview) return;
    e.interp.timeout_ms = uint32_t(v);
    char b[64];
    // Shown as a signed number although it is stored unsigned: an entry of -1 is kept as
    // 0xffffffff milliseconds and printed as -1.
    std::snprintf(b, sizeof b, "Extension timeout set to %d.", int32_t(uint32_t(v)));
    msg_show_info(b);
}

void ext_reset_command(extension_state& e, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // An extension that came with the task configuration is removed by resetting that
    // configuration, so the steps below are skipped.
    if (e.tasks && e.tasks->extension_by_config) {
        task_config_reset(*e.tasks);
        return;
    }
    extension_reset(e);
    if (e.tasks) ++e.tasks->generation;
}

}  // namespace ksx
