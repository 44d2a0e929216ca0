// Exception-vector fingerprints and the matching of relocated exceptions.
#include "flow/decode/fingerprints.h"

#include <algorithm>
#include <cstdio>

#include "flow/decode/decode_common.h"
#include "flow/decode/type256.h"

namespace ksx {

namespace {

// Turns the code behind exception vectors into lists of branch steps, and turns trace messages
// into the same kind of steps so that the two can be compared. The builder follows each vector's
// code and adds a record at each fork; the finished records are then ordered, sorted through
// pointers and checked for look-alikes. For a relocated exception, match_relocated_exception calls
// trace_path_steps with one base address after another until some fingerprint in the settings
// agrees. The sorted table points into the record vector, so records must not be added or moved
// once it is filled.
constexpr uint32_t no_stop = 0xFFFFFFFFu;
constexpr int segment_limit = 65536;  // instructions of one segment without a branch
constexpr size_t record_limit = 65536;  // paths of all vectors together
constexpr int max_count = 1023;
constexpr int32_t stop_search_records = 16;

struct builder {
    flow_layer& f;
    vector_fingerprint_set& set;

    // Follows the path from `address` for record `index`: 1 done, -1 the
    // code cannot be read.
    int walk(size_t index, uint32_t address, uint32_t stop, uint32_t back) {
        // Counts instructions since the last branch followed. A conditional branch that falls
        // through does not reset it, so branches at instructions 3 and 5 of one segment get
        // positions 3 and 5.
        int c = 0;
        for (int guard = 0; guard < segment_limit; ++guard) {
            // The stop address is the branch that led into this segment, so a segment running back
            // into that branch ends the path instead of looping.
            if (address == stop) return 1;
            uint8_t raw[4];
            uint32_t direct_target = 0;
            const int flags = code_fetch_info(f.pool, f.services, address, code_target_class, raw, nullptr, &direct_target);
            if (flags < 0) return -1;
            ++c;
            const uint32_t next = address + 4;
            if (!(flags & cff_change_mask)) {
                address = next;
                continue;
            }
            const bool computed = flags & (cff_indirect | cff_indirect_cond);
            uint32_t target = direct_target;
            // A return resolves through the one link address kept from the previous jump: a call
            // at 0x100 makes the next return go to 0x104. Other computed branches have target 0,
            // which ends the path after their step.
            if (computed) target = (flags & cff_return) ? back : 0;
            // A full step list is a finished path, not a failure. The test comes before the fork
            // so that the copy has room for its step as well.
            if (set.records[index].step_count == fingerprint_steps_max) return 1;
            const fingerprint_step step{computed ? 1u : 0u, c - 1, target};
            const uint32_t link_back = (flags & cff_link) ? next : 0;
            if (flags & (cff_direct_cond | cff_indirect_cond)) {
                // The path forks: the copy follows the branch.
                if (set.records.size() >= record_limit) return -1;
                // The record is copied by value and addressed by index, because push_back may
                // reallocate the vector and the recursive walk adds more records.
                vector_fingerprint copy = set.records[index];
                copy.steps[copy.step_count++] = step;
                set.records.push_back(copy);
                const size_t copy_index = set.records.size() - 1;
                // The copy continues at the branch target in its own call, while this record goes
                // on at the next instruction without a step for the branch. A computed target of 0
                // leaves the copy ending here.
                if (target && walk(copy_index, target, address, link_back) < 0) return -1;
                address = next;
                continue;
            }
            vector_fingerprint& r = set.records[index];
            r.steps[r.step_count++] = step;
            if (!target) return 1;
            // The jump opens a new segment: it stops at this branch, has a return address only if
            // the branch linked, and counts from zero.
            stop = address;
            back = link_back;
            address = target;
            c = 0;
        }
        return -1;
    }
};

// Compares the steps both paths have, so a path of two steps can clash with one of five. Differing
// fixed targets are tolerated, differing computed targets are not.
bool steps_agree_for_clash(const vector_fingerprint& a, const vector_fingerprint& b) {
    const int n = std::min(a.step_count, b.step_count);
    for (int k = 0; k < n; ++k) {
        const fingerprint_step &x = a.steps[k], &y = b.steps[k];
        if (x.position != y.position || x.kind != y.kind) return false;
        if (x.kind == 1 && x.target != y.target) return false;
    }
    return true;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

}  // namespace

// Orders by the steps after the first, so vectors that differ just in their first branch become
// neighbours for the clash check. When the shared steps are equal the shorter path comes first,
// for example 2 against 5 steps gives -3.
int fingerprint_compare(const vector_fingerprint& a, const vector_fingerprint& b) {
    const int n = std::min(a.step_count, b.step_count);
    for (int k = 1; k < n; ++k) {
        if (a.steps[k].position != b.steps[k].position) return a.steps[k].position - b.steps[k].position;
        if (a.steps[k].kind != b.steps[k].kind) return int(a.steps[k].kind) - int(b.steps[k].kind);
        if (a.steps[k].target != b.steps[k].target) return a.steps[k].target < b.steps[k].target ? -1 : 1;
    }
    return a.step_count - b.step_count;
}

std::shared_ptr<vector_fingerprint_set> build_vector_fingerprints(flow_layer& f,
                                                                  const std::vector<flow_address_range>& ranges,
                                                                  int64_t* failed_vector) {
    auto set = std::make_shared<vector_fingerprint_set>();
    *failed_vector = -1;
    // The code is read fresh: lines cached before may be stale.
    if (!f.pool.allocated() && !code_pool_make(f.pool, f.services.core(f.services.context) & fcb_ccomp)) {
        *failed_vector = ranges.empty() ? -1 : int64_t(ranges.front().start);
        return set;
    }
    code_caches_reset(f.pool);
    builder b{f, *set};
    std::vector<uint32_t> vectors;
    for (const flow_address_range& r : ranges) {
        // The 64-bit counter lets a range end at 0xFFFFFFFF without wrapping. A range 0x100 to
        // 0x118 gives 0x100, 0x108, 0x110 and 0x118.
        for (uint64_t v = r.start; v <= r.end; v += 8) {
            vectors.push_back(uint32_t(v));
            vector_fingerprint fresh;
            fresh.vector = uint32_t(v);
            set->records.push_back(fresh);
            if (b.walk(set->records.size() - 1, uint32_t(v), no_stop, 0) < 0) {
                *failed_vector = int64_t(v);
                // The vector list and the sorted table are still empty here, so
                // fingerprints_present would be false for this set.
                return set;
            }
        }
    }
    if (set->records.empty()) return set;
    // Newest first, as the records were linked.
    std::reverse(set->records.begin(), set->records.end());
    set->vectors = vectors;
    // Pointers are taken after the reversal, since reversing afterwards would leave them pointing
    // at other paths. The stable sort keeps the newest-first order among equals.
    for (const vector_fingerprint& r : set->records) set->sorted.push_back(&r);
    std::stable_sort(set->sorted.begin(), set->sorted.end(),
                     [](const vector_fingerprint* a, const vector_fingerprint* b) { return fingerprint_compare(*a, *b) < 0; });
    const auto& s = set->sorted;
    for (size_t i = 0; i < s.size(); ++i) {
        // Skips a further path of the same vector when it directly follows in sorted order.
        if (i > 0 && s[i]->vector == s[i - 1]->vector) continue;
        // A vector is expected to begin with a branch to a fixed target as its very first
        // instruction.
        if (s[i]->step_count == 0 || s[i]->steps[0].kind == 1 || s[i]->steps[0].position != 0)
            set->warnings.push_back("vector at " + hex(s[i]->vector) + " questionable");
    }
    for (size_t i = 1; i < s.size(); ++i) {
        const vector_fingerprint &a = *s[i - 1], &c = *s[i];
        // Neighbours with the same first target run the same handler, so their likeness is no
        // clash.
        if (a.steps[0].target == c.steps[0].target) continue;
        if (steps_agree_for_clash(a, c))
            set->warnings.push_back("vectors at " + hex(a.vector) + "(" + hex(a.steps[0].target) + ") and " +
                                    hex(c.vector) + "(" + hex(c.steps[0].target) + ") have same fingerprint");
    }
    return set;
}

bool fingerprints_present(const flow_layer& f) {
    return f.settings.fingerprints && !f.settings.fingerprints->sorted.empty();
}

int trace_path_steps(flow_layer& f, trace_source& s, uint32_t, uint32_t previous_full, int32_t first, int32_t end,
                     fingerprint_step* out) {
    // An address of 0 in cur means the position is not known yet; base is the last address that a
    // relative message is combined with.
    uint32_t cur = 0, base = previous_full;
    int n = 0;
    for (int32_t r = first; r < end && n < fingerprint_steps_max; ++r) {
        trace_record raw;
        if (flow_read_parent(s, r, raw, 0) != trr_ok) continue;
        if ((raw.samples[11] & t256_overflow) && f.settings.nexus_width != fnw_mdo2) return -1;
        t256_message m;
        const int t = message_kind_at(f, s, r, m);
        if (t == -1) continue;
        if (t == -2) return -1;
        const uint64_t icnt = m.f1();
        switch (t) {
        case 2:
        case 5:
        case 6:
        case 13:
        case 14:
        case 15:
        case 41:
        case 42:
        case 58: break;
        case 3: {
            // The largest count accepted is 1022, as the branch itself is added before the
            // comparison.
            if (icnt + 1 > max_count) return -1;
            fingerprint_step st{0, int32_t(icnt), 0};
            if (cur) {
                uint32_t target = 0;
                // The branch lies count instructions after the current address: from 0x1000 with
                // count 3 it is at 0x100C. It must have a fixed target, otherwise the assumed path
                // is wrong.
                const int32_t k = code_line_lookup(f.pool, f.services, cur + 4 * uint32_t(icnt), code_target_class,
                                                   &target, nullptr, nullptr);
                if (k < 0 || (k & ccl_no_target)) return -1;
                st.target = target;
                cur = target;
            }
            out[n++] = st;
            break;
        }
        case 4: {
            // The word offset is XORed with the base in 25 bits and sign-extended from bit 24:
            // base 0xFFF00100 with packet 0x40 gives 0xFFF00000.
            uint32_t a = uint32_t((m.packets[1] * 4) ^ base) & 0x1FFFFFFu;
            if (a & 0x1000000u) a |= 0xFE000000u;
            base = a;
            // A stop or another exception ends the path, and the branch into it is not a step.
            if (m.stop || flow_is_exception_vector(f.settings, a)) return n;
            out[n++] = {1, int32_t(icnt), a};
            cur = a;
            break;
        }
        case 8: return n;
        case 10: {
            if (icnt > 7) return -1;
            if (cur) cur -= 4 * uint32_t(icnt);
            int32_t rest = int32_t(icnt);
            // Takes back instructions reported too early; a step covers its position plus the
            // branch. With positions 4 and 2 and a count of 5, the last step goes (3 instructions)
            // and the first becomes 2.
            while (rest && n) {
                if (out[n - 1].position >= rest) {
                    out[n - 1].position -= rest;
                    rest = 0;
                } else {
                    rest -= out[n - 1].position + 1;
                    --n;
                }
            }
            break;
        }
        case 11:
        case 12: {
            // A full address is 23 bits of words, sign-extended from bit 22: packet 0x7C0040
            // becomes 0xFFF00100.
            uint32_t a = uint32_t(m.packets[1]) & 0x7FFFFFu;
            if (a & 0x400000u) a |= 0xFF800000u;
            a *= 4;
            base = a;
            if (t == 12 && (m.stop || flow_is_exception_vector(f.settings, a))) {
                if (m.stop && cur) {
                    // The stop has to be reachable from the current address, tested against the
                    // next sync address or, without one, the target's program counter.
                    int64_t to = find_next_sync_address(f, s, r + 1, std::min(end, r + 1 + stop_search_records));
                    if (to < 0) to = f.settings.target_pc;
                    if (code_path_distance(f, cur, uint32_t(to), 2) < 0) return -1;
                }
                return n;
            }
            // The distance is measured in the code instead of taken from the message. With no
            // known address yet, the message just sets the starting point and adds no step.
            if (cur) {
                const int d = code_path_distance(f, cur, a, t == 11 ? 0 : 1);
                if (d < 0 || d + 1 > max_count) return -1;
                out[n++] = {t == 11 ? 0u : 1u, d, a};
            }
            cur = a;
            break;
        }
        default: return -1;
        }
    }
    return n;
}

int match_relocated_exception(flow_layer& f, trace_source& s, uint32_t* new_address, uint32_t* previous_full,
                              int32_t record, int32_t end) {
    const std::shared_ptr<const vector_fingerprint_set> set = f.settings.fingerprints;
    const int32_t shown = record + trace_source_first(s);
    if (!set || set->sorted.empty()) {
        flow_fixup_report(f, "failed at %d: relocated exception matches no fingerprints", int(shown));
        return 1;
    }
    // The base of the relative addresses is uncertain, so the caller's value is tried first and
    // then each vector in turn.
    std::vector<uint32_t> candidates{*previous_full};
    candidates.insert(candidates.end(), set->vectors.begin(), set->vectors.end());
    for (size_t c = 0; c < candidates.size(); ++c) {
        fingerprint_step observed[fingerprint_steps_max];
        const int n = trace_path_steps(f, s, *new_address, candidates[c], record + 1, end, observed);
        if (n < 0) continue;
        int agree = 0;
        const vector_fingerprint* first = nullptr;
        for (const vector_fingerprint* fp : set->sorted) {
            // A fingerprint longer than the observed path cannot be confirmed, so it is left out.
            if (fp->step_count > n) continue;
            bool ok = true;
            for (int k = fp->step_count - 1; k >= 0 && ok; --k) {
                const fingerprint_step &o = observed[k], &p = fp->steps[k];
                // Position -1 and target 0 act as wildcards, but the kind has to be equal.
                ok = (o.position == -1 || o.position == p.position) && (o.target == p.target || !o.target || !p.target) &&
                     o.kind == p.kind;
            }
            if (ok && !agree++) first = fp;
        }
        if (!agree) continue;
        *new_address = first->vector;
        // A match under another base means that the vector was the real base, so the caller's
        // value is replaced for later relative messages.
        if (c > 0) *previous_full = first->vector;
        if (agree == 1) {
            flow_fixup_report(f, "fixed at %d: relocated exception matched to fingerprint 0x%x / 0x%x", int(shown),
                              first->vector, *previous_full);
            return 0;
        }
        // Two agreeing paths count as several even when they belong to one vector. The new address
        // has by now been set to the vector of the first one in sorted order, although the result
        // is 1.
        flow_fixup_report(f, "failed at %d: relocated exception matches multiple fingerprints", int(shown));
        return 1;
    }
    flow_fixup_report(f, "failed at %d: relocated exception matches no fingerprints", int(shown));
    return 1;
}

}  // namespace ksx
