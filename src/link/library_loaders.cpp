// The interface-library loaders.
#include "link/library_loaders.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/message.h"
#include "core/timing.h"
#include "link/dformat_api.h"
#include "screen/area.h"

namespace ksx {

namespace {

// Existence is tested by opening for reading, so a file without read permission counts as absent
// and library_load goes on to the host's search.
bool file_exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Loads, looks the entry up and reports what fails; null after freeing.
void* load_with_entry(const library_services& host, const char* file, const char* entry, void** entry_out) {
    std::string error;
    void* h = library_load(host, file, &error);
    if (!h) {
        library_report_failure(error);
        return nullptr;
    }
    // The entry pointer reaches the caller only after both steps succeed. On a missing symbol the
    // handle is closed here, so a null return leaves the caller nothing to free.
    void* fn = host.symbol(h, entry, &error);
    if (!fn) {
        library_report_failure(error);
        host.close(h);
        return nullptr;
    }
    *entry_out = fn;
    return h;
}

// --- data-format call state -------------------------------------------------

// The library's callbacks are plain C functions without a context word, so
// the call in progress is reached through this pointer for the time of the
// call (and put back afterwards: a library may start another).
struct dformat_call {
    // Borrowed from the caller of dformat_library_run, as is the progress buffer; both have to
    // stay valid until that run returns.
    const dformat_callbacks* callbacks;
    char* progress;
    size_t progress_size;
};
// Thread-local, so a callback arriving on another thread than the one running the library finds
// null and does nothing.
thread_local dformat_call* active_call = nullptr;

// Values are 32 bits wide in the library's interface but 16 bits on the caller's side: 0x12345
// arrives as 0x2345. The write is dropped when the caller left the callback null.
void dformat_write_word(uint32_t address, uint32_t value) {
    if (!active_call) return;
    const dformat_callbacks& c = *active_call->callbacks;
    if (c.write_word) c.write_word(c.context, address, uint16_t(value));
}
// Without a call in progress or a read callback the library gets 0, which it cannot tell from a
// stored 0.
uint32_t dformat_read_word(uint32_t address) {
    if (!active_call) return 0;
    const dformat_callbacks& c = *active_call->callbacks;
    return c.read_word ? c.read_word(c.context, address) : 0;
}
void dformat_write_block(uint32_t address, uint16_t* values, uint32_t count) {
    if (!active_call) return;
    const dformat_callbacks& c = *active_call->callbacks;
    if (c.write_block) c.write_block(c.context, address, values, count);
}
void dformat_read_block(uint32_t address, uint16_t* values, uint32_t count) {
    if (!active_call) return;
    const dformat_callbacks& c = *active_call->callbacks;
    if (c.read_block) c.read_block(c.context, address, values, count);
}
// Both numbers are cut to 16 bits: a total of 70000 is passed on as 4464.
void dformat_progress(uint32_t total, uint32_t done) {
    if (!active_call) return;
    const dformat_callbacks& c = *active_call->callbacks;
    if (c.progress) c.progress(c.context, uint16_t(total), uint16_t(done));
}

constexpr size_t print_limit = 4096;

// Formats into 4,096 characters; each line goes into message area 0.
int dformat_print(const char* format, ...) {
    // The extra byte holds the terminator. vsnprintf cuts a longer text here but still returns its
    // full length, and that uncut length is what the library gets back.
    char text[print_limit + 1];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return n;
    // Splits at newlines: "a\n\nb\n" gives "a", an empty line and "b", while an empty text prints
    // nothing.
    for (const char* line = text;;) {
        const char* end = std::strchr(line, '\n');
        const std::string piece(line, end ? size_t(end - line) : std::strlen(line));
        if (!piece.empty() || end) area_print(0, piece.c_str());
        if (!end || end[1] == '\0') break;
        line = end + 1;
    }
    area_refresh_windows();
    // The format itself is compared, not the finished text: "%s..." with "Erasing" stores
    // "Erasing...", while a plain format "Erasing..." leaves the buffer alone. The display gets
    // the buffer's copy, cut to progress_size with its terminator.
    if (std::strcmp(format, "%s...") == 0 && active_call && active_call->progress && active_call->progress_size) {
        std::snprintf(active_call->progress, active_call->progress_size, "%s", text);
        progress_show_and_poll(-1, active_call->progress);
    }
    return n;
}

}  // namespace

void library_report_failure(const std::string& text) {
    // Turns "not found\r\n" into "not found". The cast in the loop matters where char is signed:
    // without it, bytes from 0x80 up, such as the end of a UTF-8 text, would compare as negative
    // and be cut too.
    std::string t = text;
    while (!t.empty() && static_cast<unsigned char>(t.back()) < 0x20) t.pop_back();
    msg_show_fatal(t.c_str());
}

void* library_load(const library_services& host, const char* name, std::string* error) {
    if (!name || !*name) {
        if (error) *error = "no library name";
        return nullptr;
    }
    if (std::strchr(name, '/')) return host.open_path(name, error);
    const std::string& sys = config().system_dir;
    if (!sys.empty()) {
        std::string path = sys;
        if (path.back() != '/') path += '/';
        path += name;
        // A readable file in the system directory settles the choice: if it fails to open as a
        // library, that error is returned and the host's search is not tried.
        if (file_exists(path)) return host.open_path(path.c_str(), error);
    }
    return host.open_search(name, error);
}

// A null return has two causes. After a failed load *result is 0 and a message was shown; after an
// answer other than 1, *result holds that answer and no message comes from here.
void* simul_library_load(const library_services& host, void* processor, void* init, const char* file,
                         int* result) {
    if (result) *result = 0;
    void* entry = nullptr;
    void* h = load_with_entry(host, file, "SIMUL_Interface", &entry);
    if (!h) return nullptr;
    using simul_entry_fn = int (*)(void*, void*);
    const int r = reinterpret_cast<simul_entry_fn>(entry)(processor, init);
    if (result) *result = r;
    if (r != 1) {
        host.close(h);
        return nullptr;
    }
    return h;
}

void simul_library_free(const library_services& host, void* handle) { host.close(handle); }

// Without a result parameter, null stands both for a failed load, which was reported, and for an
// entry whose answer was not 1.
void* apu_library_load(const library_services& host, void* processor, void* description, const char* file) {
    void* entry = nullptr;
    void* h = load_with_entry(host, file, "APU_Interface", &entry);
    if (!h) return nullptr;
    using apu_fn = int (*)(void*, void*);
    if (reinterpret_cast<apu_fn>(entry)(processor, description) != 1) {
        host.close(h);
        return nullptr;
    }
    return h;
}

void apu_library_free(const library_services& host, void* handle) { host.close(handle); }

void* proto_library_load(const library_services& host, void* context, uint32_t argument, const char* file,
                         int* result) {
    // Cleared first, so a failed load leaves 0 instead of the caller's old value.
    if (result) *result = 0;
    void* entry = nullptr;
    void* h = load_with_entry(host, file, "PROTO_Interface", &entry);
    if (!h) return nullptr;
    using proto_fn = int (*)(void*, uint32_t);
    const int r = reinterpret_cast<proto_fn>(entry)(context, argument);
    if (result) *result = r;
    if (r != 1) {
        host.close(h);
        return nullptr;
    }
    return h;
}

void proto_library_free(const library_services& host, void* handle) { host.close(handle); }

int dformat_library_run(const library_services& host, const char* file, const char* command, char* progress,
                        size_t progress_size, const dformat_callbacks& callbacks) {
    // Lives in this stack frame, so active_call must not point to it once the function returns.
    dformat_call call{&callbacks, progress, progress_size};
    std::string error;
    void* h = library_load(host, file, &error);
    if (!h) {
        library_report_failure(error);
        return 0;
    }
    auto required = [&](const char* name) -> void* {
        void* p = host.symbol(h, name, &error);
        if (!p) library_report_failure(error);
        return p;
    };
    // Each lookup runs only if the one before succeeded, so a failed run reports just the first
    // missing entry. DFormatEntry is demanded even when MsysEntry is the one that will run.
    void* init = required("InitDformatAPI");
    void* set_print = init ? required("SetPrintfFunction") : nullptr;
    void* set_progress = set_print ? required("SetProgressFunction") : nullptr;
    void* dformat_entry = set_progress ? required("DFormatEntry") : nullptr;
    if (!dformat_entry) {
        host.close(h);
        return 0;
    }
    // These two are optional: the null error pointer asks for no text, and their absence is not
    // reported.
    void* init_block = host.symbol(h, "InitDformatBlockAPI", nullptr);
    void* msys_entry = host.symbol(h, "MsysEntry", nullptr);

    // Set before the first call into the library, because its init functions may already use the
    // callbacks. Keeping the outer call lets a run started from inside a callback finish and hand
    // the callbacks back to the run around it.
    dformat_call* outer = active_call;
    active_call = &call;
    reinterpret_cast<dformat_init_fn>(init)(dformat_write_word, dformat_read_word);
    if (init_block) reinterpret_cast<dformat_init_block_fn>(init_block)(dformat_write_block, dformat_read_block);
    reinterpret_cast<dformat_set_print_fn>(set_print)(dformat_print);
    reinterpret_cast<dformat_set_progress_fn>(set_progress)(dformat_progress);
    const int result = reinterpret_cast<dformat_entry_fn>(msys_entry ? msys_entry : dformat_entry)(command);
    active_call = outer;
    host.close(h);
    return result;
}

}  // namespace ksx
