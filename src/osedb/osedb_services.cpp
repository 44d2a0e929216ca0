/*
 * Turns each host call into a request signal, sends it to the target named by its id and reads the
 * answer into plain results. Services with a single answer run through `simple` or straight
 * through `transact`, which sends, waits and checks the status word; the list services go through
 * `collect`, and memory reads keep their own loop, since one request there brings several answers.
 * All waiting passes through `await`, where a time-out, a receive failure or a malformed answer
 * drops the target, so a target pointer must not be used after it fails. Decoded fields point into
 * the receive buffer, which therefore has to outlive them and is overwritten by the next wait.
 */
#include "osedb/osedb_services.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace ksx {
namespace {

// One request-and-answer exchange.
struct exchange {
    // Passed to the host's error callback as the place of the failure.
    const char* op;
    const char* failure;   // the text of a non-zero status
    bool size_check;       // refuse requests of 4,096 bytes or more
    // The one signal number that ends the wait; `transact` passes its address as a wanted list of
    // length one.
    uint32_t answer;
};

// With the size check off, a write relies on osedb_write_memory cutting its data into pieces of
// osedb_write_piece bytes.
constexpr exchange x_write_memory{"osedb_write_memory", "Unable to write to memory", false, ose_sig_write_memory_reply};
constexpr exchange x_read_registers{"osedb_read_registers", "Unable to read registers", true,
                                    ose_sig_read_registers_reply};
constexpr exchange x_write_registers{"osedb_write_registers", "Unable to write to registers", true,
                                     ose_sig_write_registers_reply};
constexpr exchange x_scope{"osedb_set_application_scope", "Unable to set application scope", true,
                           ose_sig_set_scope_reply};
constexpr exchange x_intercept{"osedb_intercept", "Unable to intercept scope", true, ose_sig_intercept_reply};
constexpr exchange x_resume{"osedb_resume", "Unable to resume scope", true, ose_sig_resume_reply};
// The size check matters here because the two scope lists can be of any length, while the clear,
// step and notify requests below carry fixed words only.
constexpr exchange x_set_bp{"osedb_set_bp", "Unable to set breakpoint", true, ose_sig_set_bp_reply};
constexpr exchange x_clear_bp{"osedb_clear_bp", "Unable to clear breakpoint", false, ose_sig_clear_bp_reply};
constexpr exchange x_step{"osedb_single_step", "Unable to step process", false, ose_sig_step_reply};
constexpr exchange x_notify{"osedb_notify_request", "Unable to request notification", false,
                            ose_sig_notify_request_reply};

// Reports an unknown id itself, so callers only return their own failure value and must not report
// again.
osedb_target* target_or_report(osedb_context& ctx, int id, const char* op) {
    osedb_target* t = osedb_find_target(ctx, id);
    if (!t) ctx.report(op, "Target identification failed", "No such id");
    return t;
}

// A wait that ended without its answer: the target is lost.
int lose_target(osedb_context& ctx, int id, const char* op, long r) {
    // The error is reported before the drop, so the host still has the target in the table when it
    // hears why it was lost. The id is passed by value because the entry is gone afterwards.
    if (r == ose_timeout) ctx.report(op, "Target does not respond", "Timeout expired");
    else ctx.report(op, "TCP signal recieve failed");
    osedb_drop_target(ctx, id);
    // A time-out keeps its own code; every other negative result becomes ose_io_failed, whatever
    // the wait returned.
    return r == ose_timeout ? ose_timeout : ose_io_failed;
}

// Sends the whole request within the client's time-out. A failure here is reported but leaves the
// target in the table, unlike a failure in `await`.
int send_request(osedb_context& ctx, osedb_target& t, const char* op, bool size_check, const osedb_signal& req) {
    // The limit itself is already refused: a request of exactly osedb_max_signal bytes is not
    // sent.
    if (size_check && req.size() >= osedb_max_signal) {
        ctx.report(op, "TCP signal send failed", "Maximum size exceeded");
        return ose_no_target;
    }
    if (osecb_write_tcp_data(ctx, &t.link, req.data(), req.size(), ctx.timeout) != 0) {
        ctx.report(op, "TCP signal send failed");
        return ose_io_failed;
    }
    return ose_ok;
}

// Waits for one of the wanted answers and reads it; a malformed answer is
// taken as a receive failure.
int await(osedb_context& ctx, osedb_target& t, const char* op, const uint32_t* wanted, int nwanted,
          std::vector<uint8_t>& buf, osedb_fields& f) {
    // Copied first, because the failure paths below need the id while removing the entry t refers
    // to.
    const int id = t.id;
    const long r = osedb_wait_signal(ctx.handle, id, t.link, buf.data(), buf.size(), wanted, nwanted);
    if (r < 0) return lose_target(ctx, id, op, r);
    // On success f points into buf and stays valid only until buf is reused or freed.
    if (osedb_convert(buf.data(), buf.size(), f) != ose_decode_ok) return lose_target(ctx, id, op, ose_io_failed);
    return ose_ok;
}

// Steps 2 to 5 of every single-answer service.
int transact(osedb_context& ctx, osedb_target& t, const exchange& x, const osedb_signal& req,
             std::vector<uint8_t>& buf, osedb_fields& f) {
    // The order is fixed: nothing is waited for unless the request went out, and the status is
    // read only from an answer that decoded fully. Both helpers have already reported their
    // failures, so the result is just passed up.
    if (int r = send_request(ctx, t, x.op, x.size_check, req); r != 0) return r;
    if (int r = await(ctx, t, x.op, &x.answer, 1, buf, f); r != 0) return r;
    // The first fixed field of these answers is the status, zero meaning success. A refusal is an
    // orderly answer, so the target stays connected and the host may go on with other requests.
    if (f.fixed[0] != 0) {
        ctx.report(x.op, x.failure, "Operation failed");
        return ose_op_failed;
    }
    return ose_ok;
}

// The whole service for requests whose answer carries nothing but a status. The id is looked up on
// each call, so a caller sending several requests in a row notices when the target has gone in
// between.
int simple(osedb_handle* h, int id, const exchange& x, const osedb_signal& req) {
    osedb_context& ctx = **h;
    osedb_target* t = target_or_report(ctx, id, x.op);
    if (!t) return ose_no_target;
    std::vector<uint8_t> buf(osedb_max_signal);
    osedb_fields f;
    return transact(ctx, *t, x, req, buf, f);
}

// Reads and writes share this path: both send number and value of every pair, and both store the
// answer's pairs back into the caller's array. That array is thus input and output, and stays
// untouched on failure.
int registers(osedb_handle* h, int id, const exchange& x, uint32_t request, uint32_t pid, osedb_reg_pair* pairs,
              size_t npairs) {
    osedb_context& ctx = **h;
    osedb_target* t = target_or_report(ctx, id, x.op);
    if (!t) return ose_no_target;
    std::vector<uint32_t> words(2 * npairs);
    // Pairs are flattened to number, value, number, value: {1, 7} and {2, 9} become the words 1,
    // 7, 2, 9, with a part size of 16 bytes. They stay in host order here.
    for (size_t i = 0; i < npairs; ++i) {
        words[2 * i] = pairs[i].number;
        words[2 * i + 1] = pairs[i].value;
    }
    const osedb_signal req = osedb_build(request, {pid}, {osedb_part::of_bytes(words.data(), 4 * words.size())});
    std::vector<uint8_t> buf(osedb_max_signal);
    osedb_fields f;
    if (int r = transact(ctx, *t, x, req, buf, f); r != 0) return r;
    // The part's count is in bytes, so 16 bytes give four words, or two pairs.
    const size_t n = f.count(0) / 4;
    // An answer with more pairs than were asked for has no place to go.
    if (n > 2 * npairs) {
        ctx.report(x.op, x.failure, "Answer too long");
        return ose_op_failed;
    }
    // Even words are numbers and odd words values, so word 3 lands in pairs[1].value. An answer
    // shorter than the request leaves the remaining pairs as the caller filled them.
    for (size_t i = 0; i < n; ++i) {
        if (i % 2 == 0) pairs[i / 2].number = f.word(0, i);
        else pairs[i / 2].value = f.word(0, i);
    }
    return ose_ok;
}

// Shared by the scope, intercept and resume services, which differ only in request number and
// exchange. The id is checked before the list is built, and `simple` then looks it up again for
// the exchange itself.
int scope_service(osedb_handle* h, int id, const exchange& x, uint32_t request, const char* const* scope, size_t n) {
    osedb_context& ctx = **h;
    if (!osedb_find_target(ctx, id)) {
        ctx.report(x.op, "Target identification failed", "No such id");
        return ose_no_target;
    }
    const std::vector<uint8_t> list = osedb_scope_bytes(scope, n);
    return simple(h, id, x, osedb_build(request, {}, {osedb_part::of_bytes(list.data(), list.size())}));
}

// Collects one record per item signal until the end signal.
template <class Record, class Fill>
std::optional<std::vector<Record>> collect(osedb_context& ctx, osedb_target& t, const char* op, uint32_t item,
                                           uint32_t end, const osedb_signal& req, Fill fill) {
    // No size check is made, as the list requests built here hold at most two fixed words and no
    // parts.
    if (send_request(ctx, t, op, false, req) != 0) return std::nullopt;
    std::vector<Record> out;
    out.reserve(osedb_list_step);
    std::vector<uint8_t> buf(osedb_max_signal);
    // Items and the end mark arrive under different numbers, so both must be wanted at once; the
    // number decoded below tells which one came.
    const uint32_t wanted[2] = {item, end};
    for (;;) {
        osedb_fields f;
        // A failed wait discards the records gathered so far: the host gets the full list or
        // nothing.
        if (await(ctx, t, op, wanted, 2, buf, f) != 0) return std::nullopt;
        if (f.signo == end) return out;
        // Room grows by a fixed step of ten, so the 11th record makes the capacity at least 20.
        if (out.size() == out.capacity()) out.reserve(out.size() + osedb_list_step);
        Record rec;
        // A record that `fill` rejects is left out, but the loop goes on to the end signal;
        // stopping early would leave the rest of the items to be met by a later wait. `fill` must
        // copy any text it keeps, since the next wait reuses buf.
        if (fill(f, rec)) out.push_back(rec);
    }
}

}  // namespace

// The texts "ab" and "c" give the six bytes a, b, 0, c, 0, 0. An empty list is a single NUL, and a
// null entry counts as an empty text.
std::vector<uint8_t> osedb_scope_bytes(const char* const* scope, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) {
        const char* s = scope[i] ? scope[i] : "";
        out.insert(out.end(), s, s + std::strlen(s) + 1);
    }
    out.push_back(0);
    return out;
}

// Gathers one record per process signal; an empty vector means the target answered with the end
// signal alone, while nullopt means the service failed.
std::optional<std::vector<osedb_process_info>> osedb_list_processes(osedb_handle* h, int id) {
    static constexpr const char* op = "osedb_list_processes";
    osedb_context& ctx = **h;
    osedb_target* t = target_or_report(ctx, id, op);
    if (!t) return std::nullopt;
    return collect<osedb_process_info>(ctx, *t, op, ose_sig_process, ose_sig_end_of_processes,
                                       osedb_build(ose_sig_list_processes, {0, 0}),
                                       [](const osedb_fields& f, osedb_process_info& p) {
                                           p.pid = f.fixed[0];
                                           p.block_id = f.fixed[1];
                                           p.value20 = f.fixed[3];
                                           p.state = f.fixed[4];
                                           p.value24 = uint8_t(f.fixed[5]);
                                           osedb_copy_text(p.name, sizeof p.name, f.text(0));
                                           return true;
                                       });
}

std::optional<std::vector<osedb_block_info>> osedb_list_blocks(osedb_handle* h, int id) {
    static constexpr const char* op = "osedb_list_blocks";
    osedb_context& ctx = **h;
    osedb_target* t = target_or_report(ctx, id, op);
    if (!t) return std::nullopt;
    return collect<osedb_block_info>(ctx, *t, op, ose_sig_block, ose_sig_end_of_blocks,
                                     osedb_build(ose_sig_list_blocks, {0}),
                                     [](const osedb_fields& f, osedb_block_info& b) {
                                         b.block_id = f.fixed[0];
                                         b.value24 = f.fixed[4];
                                         b.value32 = f.fixed[6];
                                         osedb_copy_text(b.name, sizeof b.name, f.text(0));
                                         return true;
                                     });
}

std::optional<std::vector<osedb_program_info>> osedb_list_programs(osedb_handle* h, int id) {
    // Static, so that the lambda below can use it without capturing it.
    static constexpr const char* op = "osedb_list_programs";
    osedb_context& ctx = **h;
    osedb_target* t = target_or_report(ctx, id, op);
    if (!t) return std::nullopt;
    // Checked before anything is sent: a server without this feature is refused here and its
    // connection stays as it was.
    if (!osedb_has_feature(*t, ose_feature_programs)) {
        ctx.report(op, "Connection with OSE Debug Server failed",
                   "Debugging of separately linked programs not supported");
        return std::nullopt;
    }
    return collect<osedb_program_info>(
        ctx, *t, op, ose_sig_program, ose_sig_end_of_programs, osedb_build(ose_sig_list_programs, {}),
        [&ctx](const osedb_fields& f, osedb_program_info& p) {
            // Here each item carries its own status. A failed one is reported and skipped, and the
            // programs after it are still collected.
            if (f.fixed[0] != 0) {
                ctx.report(op, "Unable to list programs", "Operation failed");
                return false;
            }
            p.program_id = f.fixed[1];
            p.values[0] = f.fixed[5];
            p.values[1] = f.fixed[6];
            p.values[2] = f.fixed[7];
            p.values[3] = f.fixed[8];
            p.values[4] = f.fixed[3];
            // Sections: three words each, named in order by the NUL-separated
            // names of the bytes part; more than the record holds are left out.
            const size_t nsec = std::min<size_t>(f.count(0) / 12, osedb_max_sections);
            const char* names = reinterpret_cast<const char*>(f.data(1));
            size_t at = 0;
            const size_t names_len = f.count(1);
            for (size_t s = 0; s < nsec; ++s) {
                osedb_section_info& sec = p.sections[s];
                for (int w = 0; w < 3; ++w) sec.words[w] = f.word(0, 3 * s + size_t(w));
                // Finds the end of this section's name without leaving the part. With the ten
                // bytes "text", NUL, "data", NUL, the first name ends at 4 and the next starts at
                // 5; the second ends at 9 and moves `at` to 10, the part's length. A third section
                // would then keep its empty name.
                size_t end = at;
                while (end < names_len && names[end]) ++end;
                if (at < names_len) osedb_copy_text(sec.name, sizeof sec.name, std::string_view(names + at, end - at));
                at = end < names_len ? end + 1 : names_len;
            }
            p.nsections = int(nsec);
            osedb_copy_text(p.name, sizeof p.name, f.text(2));
            return true;
        });
}

// One request is answered by as many data signals as the target needs, and their pieces are joined
// in order of arrival until count bytes are there. Any failure drops the bytes already read.
std::optional<std::vector<uint8_t>> osedb_read_memory(osedb_handle* h, int id, uint32_t access, uint32_t address,
                                                      uint32_t count) {
    static constexpr const char* op = "osedb_read_memory";
    osedb_context& ctx = **h;
    osedb_target* t = target_or_report(ctx, id, op);
    if (!t) return std::nullopt;
    // Nothing to read: no request, so that no answer is left behind.
    if (count == 0) return std::vector<uint8_t>();
    if (send_request(ctx, *t, op, false, osedb_build(ose_sig_read_memory, {access, address, count})) != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(count);
    std::vector<uint8_t> buf(osedb_max_signal);
    const uint32_t wanted = ose_sig_memory_data;
    while (out.size() < count) {
        osedb_fields f;
        if (await(ctx, *t, op, &wanted, 1, buf, f) != 0) return std::nullopt;
        // The sense is reversed against `transact`: in a memory data signal, zero in the first
        // field means failure.
        if (f.fixed[0] == 0) {
            ctx.report(op, "Unable to read memory", "Operation failed");
            return std::nullopt;
        }
        // Pieces must make progress and stay within the request.
        if (f.count(0) == 0 || f.count(0) > count - out.size()) {
            ctx.report(op, "Unable to read memory", f.count(0) ? "Answer too long" : "Empty answer");
            return std::nullopt;
        }
        out.insert(out.end(), f.data(0), f.data(0) + f.count(0));
    }
    return out;
}

// Sends the data piece by piece, each acknowledged before the next goes out. A failure stops at
// once, and pieces acknowledged before it stay written, so a negative result does not mean memory
// is unchanged.
int osedb_write_memory(osedb_handle* h, int id, uint32_t access, uint32_t address, uint32_t count,
                       const uint8_t* data) {
    osedb_context& ctx = **h;
    if (!osedb_find_target(ctx, id)) {
        ctx.report(x_write_memory.op, "Target identification failed", "No such id");
        return ose_no_target;
    }
    // A count of 2,500 gives pieces of 1,000, 1,000 and 500 at offsets 0, 1,000 and 2,000. A count
    // of zero sends nothing and succeeds for a known id.
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, osedb_write_piece);
        const osedb_signal req =
            osedb_build(ose_sig_write_memory, {access, address + done}, {osedb_part::of_bytes(data + done, n)});
        if (int r = simple(h, id, x_write_memory, req); r != 0) return r;
        done += n;
    }
    return ose_ok;
}

int osedb_read_registers(osedb_handle* h, int id, uint32_t pid, osedb_reg_pair* pairs, size_t npairs) {
    return registers(h, id, x_read_registers, ose_sig_read_registers, pid, pairs, npairs);
}

int osedb_write_registers(osedb_handle* h, int id, uint32_t pid, osedb_reg_pair* pairs, size_t npairs) {
    return registers(h, id, x_write_registers, ose_sig_write_registers, pid, pairs, npairs);
}

int osedb_set_application_scope(osedb_handle* h, int id, const char* const* scope, size_t n) {
    return scope_service(h, id, x_scope, ose_sig_set_scope, scope, n);
}

int osedb_intercept(osedb_handle* h, int id, const char* const* scope, size_t n) {
    return scope_service(h, id, x_intercept, ose_sig_intercept, scope, n);
}

int osedb_resume(osedb_handle* h, int id, const char* const* scope, size_t n) {
    return scope_service(h, id, x_resume, ose_sig_resume, scope, n);
}

// Picks the request form by what the server supports: the extended one takes a scope word and
// several conditions, the plain one only an address and a single value. What the plain form cannot
// express is refused before sending, never silently weakened.
int osedb_set_bp(osedb_handle* h, int id, const char* const* scope1, size_t n1, const char* const* scope2,
                 size_t n2, uint32_t scope_word, uint32_t address, const osedb_bp_condition* conditions,
                 size_t nconditions, uint32_t* bp_id) {
    osedb_context& ctx = **h;
    // Keeps the loop below inside words: eight conditions fill indexes 0 to 15.
    if (nconditions > osedb_max_bp_conditions) return ose_no_target;
    osedb_target* t = target_or_report(ctx, id, x_set_bp.op);
    if (!t) return ose_no_target;
    // Zeroed, so that unused condition places go out as zeros.
    uint32_t words[osedb_bp_condition_words] = {};
    for (size_t i = 0; i < nconditions; ++i) {
        words[2 * i] = conditions[i].kind;
        words[2 * i + 1] = conditions[i].value;
    }
    // Both lists travel in one part, back to back. Each ends with its own extra NUL, so the second
    // list is present even when it is empty.
    std::vector<uint8_t> scopes = osedb_scope_bytes(scope1, n1);
    const std::vector<uint8_t> second = osedb_scope_bytes(scope2, n2);
    scopes.insert(scopes.end(), second.begin(), second.end());
    const osedb_part texts = osedb_part::of_bytes(scopes.data(), scopes.size());

    osedb_signal req;
    if (osedb_has_feature(*t, ose_feature_extended_bp)) {
        // Address first, then the scope word, then the condition words; the order has to follow
        // the fields of the signal's layout.
        uint32_t fixed[2 + osedb_bp_condition_words] = {address, scope_word};
        std::memcpy(fixed + 2, words, sizeof words);
        req = osedb_build(ose_sig_set_bp_extended, fixed, 2 + osedb_bp_condition_words, &texts, 1);
    } else if (scope_word == 0 && nconditions == 0) {
        req = osedb_build(ose_sig_set_bp, {address, 0}, {texts});
    } else if (scope_word == 0 && nconditions == 1 && conditions[0].kind == 1) {
        // A single condition of kind 1 fits the plain form, which carries its value but not its
        // kind: {1, 5} is sent as address, 5, whereas {2, 5} falls through to the refusal.
        req = osedb_build(ose_sig_set_bp, {address, conditions[0].value}, {texts});
    } else {
        ctx.report(x_set_bp.op, "Unable to set breakpoint", "Version too old");
        return ose_too_old;
    }
    std::vector<uint8_t> buf(osedb_max_signal);
    osedb_fields f;
    if (int r = transact(ctx, *t, x_set_bp, req, buf, f); r != 0) return r;
    // Written only on success, and the caller may pass null if the id is not wanted.
    if (bp_id) *bp_id = f.fixed[1];
    return ose_ok;
}

int osedb_clear_bp(osedb_handle* h, int id, uint32_t bp_id) {
    return simple(h, id, x_clear_bp, osedb_build(ose_sig_clear_bp, {bp_id}));
}

int osedb_single_step(osedb_handle* h, int id, uint32_t pid, uint32_t w0, uint32_t w1, uint32_t w2) {
    return simple(h, id, x_step, osedb_build(ose_sig_step, {pid, w0, w1, w2}));
}

int osedb_notify_request(osedb_handle* h, int id, uint32_t word) {
    return simple(h, id, x_notify, osedb_build(ose_sig_notify_request, {word}));
}

// Names follow the order of osedb_state_names, not the bit order. Text that does not fit is cut,
// and the result is NUL-terminated unless size is zero, when buf is left untouched.
char* osedb_state_text(osedb_handle*, uint32_t state, char* buf, size_t size) {
    if (size == 0) return buf;
    char* p = buf;
    // The last byte is kept for the NUL, so p may reach `end` but not pass it.
    char* const end = buf + size - 1;
    *p = 0;
    for (const osedb_state_name& s : osedb_state_names) {
        if (!(state & s.bit)) continue;
        if (p == end) break;
        // With size 8 and the state 0x420, the eight characters of "Running " are cut to seven, p
        // reaches `end`, and "Stopped " is no longer tried.
        const size_t n = std::min<size_t>(std::strlen(s.name), size_t(end - p));
        std::memcpy(p, s.name, n);
        p += n;
        *p = 0;
    }
    return p;
}

}  // namespace ksx
