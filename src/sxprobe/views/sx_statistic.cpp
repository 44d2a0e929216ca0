/*
 * Sorts the samples of a recording into value buckets, event-name buckets or histogram bins, one
 * time slice after another. sx_stat_slice notices a changed record range and picks one of three
 * loops by kind; the loop keeps its position in c.next, and finish closes the results. All state
 * lives in sx_stat_context, and sx_stat_setup has to run first because it sizes the bins that
 * measure indexes. Sorting and chart lookups work on the collected buckets and points, while zoom
 * and move change the bin grid and make the next slice count afresh.
 */
#include "sxprobe/views/sx_statistic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/timing.h"

namespace ksx {

namespace {

bool time_valid(int64_t t) { return t != sx_stat_no_time; }

// a * b / c for non-negative a, b and positive c without overflow.
int64_t mul_div(int64_t a, int64_t b, int64_t c) {
    if (c <= 0) return 0;
    return int64_t(static_cast<unsigned __int128>(uint64_t(a)) * uint64_t(b) / uint64_t(c));
}

// Rounds towards minus infinity where C++ division rounds towards zero: -5 / 4 gives -1 with a
// remainder, the signs differ, and the result becomes -2. Negative values thus get a bin bound at
// or below them.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

void add_interval(sx_stat_bucket& b, int64_t d, int32_t record) {
    b.total += d;
    ++b.intervals;
    if (d < b.shortest) b.shortest = d;
    // The second test lets a first interval of length 0 name its record, although 0 does not
    // exceed the initial longest.
    if (d > b.longest || b.longest_record == sx_no_record) {
        b.longest = std::max(b.longest, d);
        b.longest_record = record;
    }
}

// The key's text of one value: "0x" and hex digits, "??" for a bit
// channel's 2 or 3 and for a value wider than the item.
std::string value_text(const sx_list_item& it, uint64_t v) {
    const int bytes = it.byte_count;
    // A byte count of 0 is a bit channel. For two bytes 0x10000 >> 16 is 1, too large, while
    // 0xFFFF passes; 8-byte items skip the shift because shifting a 64-bit value by 64 is
    // undefined.
    const bool too_large = bytes == 0 ? v > 1 : bytes < 8 && (v >> (8 * bytes)) != 0;
    if (too_large) return "??";
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// Closes a run, also one that ended with a full table. The time from the last sample to the end of
// the recording joins a bucket's total without counting as an interval. Duration and distance need
// only the done flag, as measure keeps their totals current.
void finish(sx_stat_context& c, const sx_stat_recording& r) {
    c.done = true;
    if (c.kind == ssk_duration || c.kind == ssk_distance) return;
    int64_t end = r.end_time;
    if (time_valid(c.previous_time) && c.previous_bucket >= 0 && !c.buckets.empty()) {
        const int64_t d = end - c.previous_time;
        sx_stat_bucket& b = (c.flags & ssf_before) ? c.buckets.front() : c.buckets[size_t(c.previous_bucket)];
        if (d > 0) b.total += d;
    }
    c.total_time = c.base_total_time + (end - r.start_time);
    c.last_time = end;
    // A bucket with 250 of 1,000 time units gets 250 * 100,000 / 1,000 = 25,000, that is 25.000
    // percent. Negative totals become 0 because mul_div takes no negative operands.
    for (sx_stat_bucket& b : c.buckets) b.ratio = c.total_time > 0 ? int32_t(mul_div(std::max<int64_t>(b.total, 0), 100'000, c.total_time)) : 0;
    if (c.flags & ssf_chart) {
        // The closing point repeats the last bucket at the last record, so that
        // sx_stat_point_at_record, which returns null beyond the last point, still answers up to
        // r.last.
        if (!c.points.empty() && c.points.back().record != r.last && c.previous_bucket >= 0) {
            sx_record rec;
            const int64_t t = r.read(r.last, rec) ? rec.time() : end;
            c.points.push_back({r.last, t, c.previous_bucket});
        }
    }
}

// Returns the bucket with this key, adding it if needed. A result of -1 means one of two things:
// with restart set, the capacity was doubled (275, 550, 1,100, 2,200) and the caller must begin
// again; otherwise the table is at its maximum and the run ends.
int find_or_add(sx_stat_context& c, const std::vector<uint64_t>& key, int32_t record, bool& restart) {
    for (size_t i = 0; i < c.buckets.size(); ++i)
        if (c.buckets[i].key == key) return int(i);
    if (int(c.buckets.size()) >= c.capacity) {
        if (c.capacity >= sx_stat_capacity_max) {
            c.state = sss_full;
            c.stop_record = record;
            return -1;
        }
        c.capacity *= 2;
        restart = true;
        return -1;
    }
    sx_stat_bucket b;
    b.key = key;
    b.text = sx_stat_key_text(c, key);
    b.first_record = record;
    c.buckets.push_back(std::move(b));
    c.order.push_back(int32_t(c.buckets.size() - 1));
    return int(c.buckets.size() - 1);
}

int find_or_add_event(sx_stat_context& c, const std::string& name, int32_t record, bool& restart) {
    for (size_t i = 0; i < c.buckets.size(); ++i)
        if (c.buckets[i].event == name) return int(i);
    // The bucket count serves as the key. It differs from the keys 0 to count - 1 of the earlier
    // events, so find_or_add finds no match and makes a new bucket.
    const int b = find_or_add(c, {uint64_t(c.buckets.size())}, record, restart);
    if (b < 0) return b;
    sx_stat_bucket& k = c.buckets[size_t(b)];
    k.event = name;
    const size_t w = size_t(std::max(c.key_width, 1));
    // At a width of 8, Idle gets four leading blanks, while TransactionEnd becomes the character
    // 0x1D and its last seven characters, tionEnd.
    k.text = name.size() > w ? '\x1D' + name.substr(name.size() - (w - 1)) : std::string(w - name.size(), ' ') + name;
    return b;
}

// The protocol statistic: the samples are the decoder's events, the
// buckets their names.
bool protocol_slice(sx_stat_context& c, const sx_stat_recording& r, uint32_t deadline, uint32_t budget) {
    int n = 0;
    while (c.next >= 0 && size_t(c.next) < c.events.size()) {
        // Reading the clock only on every 100th pass lets a slice advance even with its budget
        // used up. The signed difference survives a wrap of the tick counter: 0xFFFFFFF0 against a
        // deadline of 5 gives -21, not yet due.
        if (budget && ++n % 100 == 0 && int32_t(ticks_ms() - deadline) >= 0) return false;
        const sx_stat_event& ev = c.events[size_t(c.next)];
        bool restart = false;
        const int b = find_or_add_event(c, ev.name, ev.record, restart);
        if (restart) {
            // The restart keeps the doubled capacity but clears started, which must be set again;
            // otherwise the next sx_stat_slice would return to the beginning on top of the counts
            // already made.
            sx_stat_restart(c, (c.flags & ssf_accumulate) != 0);
            c.started = true;
            c.next = 0;
            continue;
        }
        if (b < 0) {
            finish(c, r);
            return true;
        }
        ++c.samples;
        if (time_valid(c.previous_time)) {
            // For A at 100 followed by B at 130, the 30 units go to A, or with ssf_before to B,
            // the event they lead up to.
            const int target = (c.flags & ssf_before) ? b : c.previous_bucket;
            if (target >= 0) add_interval(c.buckets[size_t(target)], ev.time - c.previous_time, ev.record);
        }
        if ((c.flags & ssf_chart) && (c.points.empty() || c.points.back().bucket != b))
            c.points.push_back({ev.record, ev.time, b});
        c.previous_time = ev.time;
        c.previous_bucket = b;
        ++c.next;
    }
    finish(c, r);
    return true;
}

bool distrib_slice(sx_stat_context& c, const sx_stat_recording& r, uint32_t deadline, uint32_t budget) {
    int n = 0;
    while (c.next <= r.last) {
        if (budget && ++n % 100 == 0 && int32_t(ticks_ms() - deadline) >= 0) return false;
        const int32_t i = c.next;
        sx_record rec;
        if (!r.read(i, rec)) {
            ++c.next;
            continue;
        }
        sx_item_eval e;
        e.src = r.source;
        e.number = i;
        e.record = &rec;
        // The neighbours of ti.Back/ti.Fore are not known to a statistic filter.
        e.previous_offset = 0;
        e.next_offset = 0;
        if (!c.filter.items.empty() && sx_item_search_match(e, c.filter) != 0) {
            ++c.next;
            continue;
        }
        std::vector<uint64_t> key;
        key.reserve(c.keys.size());
        for (const sx_list_item& it : c.keys) key.push_back(uint64_t(sx_item_value_of(e, it)));
        bool restart = false;
        const int b = find_or_add(c, key, i, restart);
        if (restart) {
            sx_stat_restart(c, (c.flags & ssf_accumulate) != 0);
            c.started = true;
            c.next = r.first;
            continue;
        }
        if (b < 0) {
            finish(c, r);
            return true;
        }
        ++c.samples;
        const int64_t t = rec.time();
        if (time_valid(c.previous_time) && time_valid(t)) {
            const int target = (c.flags & ssf_before) ? b : c.previous_bucket;
            if (target >= 0) add_interval(c.buckets[size_t(target)], t - c.previous_time, i);
        }
        if ((c.flags & ssf_chart) && (c.points.empty() || c.points.back().bucket != b)) c.points.push_back({i, t, b});
        // A record without a time still counts as a sample and becomes the previous bucket, but
        // the next interval is measured from the last valid time.
        if (time_valid(t)) c.previous_time = t;
        c.previous_bucket = b;
        ++c.next;
    }
    finish(c, r);
    return true;
}

// A bound re-ranged so that both the old range and v are covered.
void rerange(sx_stat_context& c, int64_t v) {
    // Bins 1 to n cover the range; bin 0 collects the values below it and bin n + 1 those above.
    const int64_t n = c.bin_count;
    const int64_t old_lower = c.lower, old_width = c.width;
    const int64_t old_high = old_lower + n * old_width;  // exclusive
    int64_t w = c.width, lo = c.lower;
    for (;;) {
        w *= 2;
        // lo never lies above the old bound or v, so only the upper end needs testing. With 16
        // bins of width 10 from 0 and v = 200, the first doubling covers 0 to 320 and ends the
        // loop.
        lo = floor_div(std::min(old_lower, v), w) * w;
        if (lo + n * w >= old_high && lo + n * w > v) break;
    }
    std::vector<sx_stat_bin> bins(size_t(n + 2));
    bins.front() = c.bins.front();
    bins.back() = c.bins.back();
    for (int64_t k = 1; k <= n; ++k) {
        const sx_stat_bin& o = c.bins[size_t(k)];
        if (!o.count) continue;
        const int64_t from = old_lower + (k - 1) * old_width;
        // The new width is a multiple of the old one and both grids are aligned to their widths,
        // so an old bin falls whole into one new bin. In that example the bin from 150 goes to 1 +
        // 150 / 20 = 8.
        sx_stat_bin& t = bins[size_t(1 + (from - lo) / w)];
        t.count += o.count;
        if (t.lowest_record == sx_no_record || (o.lowest_record != sx_no_record && o.lowest_record < t.lowest_record))
            t.lowest_record = o.lowest_record;
        if (t.longest_record == sx_no_record || o.longest > t.longest) {
            t.longest = o.longest;
            t.longest_record = o.longest_record;
        }
    }
    c.bins = std::move(bins);
    c.lower = lo;
    c.width = w;
}

void measure(sx_stat_context& c, int64_t v, int32_t record) {
    ++c.measurements;
    c.sum += v;
    c.shortest = std::min(c.shortest, v);
    c.longest = std::max(c.longest, v);
    const int64_t n = c.bin_count;
    if (c.auto_range && !c.ranged) {
        // The first value fixes the grid: 30,000 at a width of 12,800 gives a lower bound of
        // 25,600. A later 40,000 lies 14,400 / 12,800 = 1 whole width above it and goes to bin 2.
        c.lower = floor_div(v, c.width) * c.width;
        c.ranged = true;
    }
    if (c.auto_range && (v < c.lower || v >= c.lower + n * c.width)) rerange(c, v);
    size_t k;
    if (v < c.lower) k = 0;
    else if (v >= c.lower + n * c.width) k = size_t(n + 1);
    else k = size_t(1 + (v - c.lower) / c.width);
    sx_stat_bin& b = c.bins[k];
    ++b.count;
    if (b.lowest_record == sx_no_record || record < b.lowest_record) b.lowest_record = record;
    if (b.longest_record == sx_no_record || v > b.longest) {
        b.longest = v;
        b.longest_record = record;
    }
}

bool passes(const sx_item_list& l, const sx_item_eval& e) { return sx_item_search_match(e, l) == 0; }

bool interval_slice(sx_stat_context& c, const sx_stat_recording& r, uint32_t deadline, uint32_t budget) {
    int n = 0;
    while (c.next <= r.last) {
        if (budget && ++n % 16 == 0 && int32_t(ticks_ms() - deadline) >= 0) return false;
        const int32_t i = c.next++;
        sx_record rec;
        if (!r.read(i, rec)) continue;
        const int64_t t = rec.time();
        if (!time_valid(t)) continue;
        sx_item_eval e;
        e.src = r.source;
        e.number = i;
        e.record = &rec;
        e.previous_offset = 0;
        e.next_offset = 0;
        if (c.kind == ssk_distance) {
            if (!c.filter.items.empty() && !passes(c.filter, e)) continue;
            if (time_valid(c.previous_time)) measure(c, t - c.previous_time, i);
            c.previous_time = t;
            ++c.samples;
            continue;
        }
        // An empty event filter matches nothing here, whereas an empty distance filter lets every
        // record pass.
        const bool a = !c.filter_a.items.empty() && passes(c.filter_a, e);
        const bool b = !c.filter_b.items.empty() && passes(c.filter_b, e);
        if (a || b) ++c.samples;
        switch (c.pair) {
            case ssp_atoa:
            case ssp_btob: {
                const bool ev = c.pair == ssp_atoa ? a : b;
                if (!ev) break;
                // One event both ends an interval and starts the next: events at 10, 30 and 45
                // measure 20 and 15.
                if (time_valid(c.start_time)) measure(c, t - c.start_time, i);
                c.start_time = t;
                break;
            }
            default: {
                const bool start = c.pair == ssp_atob ? a : b;
                const bool end = c.pair == ssp_atob ? b : a;
                // The end is handled before the start, so a record that fits both filters closes
                // one interval and opens another. A repeated start moves the start time: A at 10
                // and 20, then B at 50, measures 30.
                if (end && time_valid(c.start_time)) {
                    measure(c, t - c.start_time, i);
                    c.start_time = sx_stat_no_time;
                }
                if (start) c.start_time = t;
                break;
            }
        }
    }
    finish(c, r);
    return true;
}

char lower_char(char ch) { return char(std::tolower(static_cast<unsigned char>(ch))); }

// Matches the pattern from pi against the whole text from ti; text left over at the end fails, so
// ab does not match abc.
bool match_from(const std::string& p, size_t pi, const std::string& t, size_t ti) {
    while (pi < p.size()) {
        const char ch = p[pi];
        if (ch == '*') {
            for (size_t k = ti; k <= t.size(); ++k)
                if (match_from(p, pi + 1, t, k)) return true;
            return false;
        }
        if (ch == '"' || ch == '`') {
            const size_t close = p.find(ch, pi + 1);
            // Without a closing mark the quote is compared as an ordinary character. A quoted part
            // is case-sensitive, and '*' and '?' have no special meaning in it.
            if (close != std::string::npos) {
                const std::string lit = p.substr(pi + 1, close - pi - 1);
                if (t.compare(ti, lit.size(), lit) != 0) return false;
                ti += lit.size();
                pi = close + 1;
                continue;
            }
        }
        if (ti >= t.size()) return false;
        if (ch != '?' && lower_char(ch) != lower_char(t[ti])) return false;
        ++pi;
        ++ti;
    }
    return ti == t.size();
}

// Drops the padding and the 0x1D mark, so that sorting and patterns see the text itself.
std::string trimmed(const std::string& s) {
    size_t k = 0;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\x1D')) ++k;
    return s.substr(k);
}

}  // namespace

void sx_stat_setup(sx_stat_context& c) {
    c.capacity = sx_stat_capacity_first;
    if (c.kind == ssk_duration || c.kind == ssk_distance) c.bin_count = std::clamp(c.bin_count, 1, sx_stat_bins_max);
    sx_stat_restart(c, false);
}

void sx_stat_restart(sx_stat_context& c, bool from_saved) {
    c.state = sss_running;
    c.stop_record = sx_no_record;
    c.done = false;
    c.started = false;
    c.next = sx_no_record;
    c.previous_time = sx_stat_no_time;
    c.previous_bucket = -1;
    c.start_time = sx_stat_no_time;
    c.points.clear();
    c.total_time = 0;
    c.last_time = 0;
    c.measurements = 0;
    c.sum = 0;
    c.shortest = std::numeric_limits<int64_t>::max();
    c.longest = 0;
    if (from_saved) {
        // lower, width and ranged stay as they are on this path, because the saved bins were
        // counted on that grid.
        c.buckets = c.saved;
        c.samples = c.saved_samples;
        c.bins = c.saved_bins;
        c.measurements = c.saved_measurements;
        c.base_total_time = c.saved_total_time;
    } else {
        c.base_total_time = 0;
        c.buckets.clear();
        c.samples = 0;
        c.bins.assign(size_t(c.bin_count + 2), sx_stat_bin{});
        c.ranged = false;
        if (c.auto_range) c.width = sx_stat_auto_width;
    }
    // The saved bins can be empty or of another count, but measure indexes up to bin_count + 1 and
    // needs the full size.
    if (c.bins.size() != size_t(c.bin_count + 2)) c.bins.assign(size_t(c.bin_count + 2), sx_stat_bin{});
    c.order.clear();
    for (size_t i = 0; i < c.buckets.size(); ++i) c.order.push_back(int32_t(i));
}

void sx_stat_new_recording(sx_stat_context& c) {
    if (!c.started) return;
    if (c.flags & ssf_accumulate) {
        c.saved = c.buckets;
        c.saved_samples = c.samples;
        c.saved_bins = c.bins;
        c.saved_measurements = c.measurements;
        c.saved_total_time = c.total_time;
        sx_stat_restart(c, true);
    } else {
        sx_stat_restart(c, false);
    }
}

bool sx_stat_slice(sx_stat_context& c, const sx_stat_recording& r, uint32_t budget_ms) {
    if (c.done && r.first == c.seen_first && r.last == c.seen_last) return true;
    // The restart clears started, so the block below sets up the run over the new range within the
    // same call.
    if (c.started && (r.first != c.seen_first || r.last != c.seen_last)) {
        sx_stat_new_recording(c);
    }
    if (!c.started) {
        c.started = true;
        c.seen_first = r.first;
        c.seen_last = r.last;
        c.next = c.kind == ssk_protocol ? 0 : r.first;
        if (r.count() > r.max_records) {
            c.state = sss_too_long;
            c.stop_record = r.first;
            c.done = true;
            return true;
        }
    }
    if (c.done) return true;
    const uint32_t deadline = ticks_ms() + budget_ms;
    if (c.kind == ssk_duration || c.kind == ssk_distance) return interval_slice(c, r, deadline, budget_ms);
    if (c.kind == ssk_protocol) return protocol_slice(c, r, deadline, budget_ms);
    return distrib_slice(c, r, deadline, budget_ms);
}

std::string sx_stat_key_text(const sx_stat_context& c, const std::vector<uint64_t>& values) {
    std::string s;
    for (size_t i = 0; i < c.keys.size() && i < values.size(); ++i) {
        if (!s.empty()) s += ' ';
        s += trimmed(c.keys[i].name);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        s += '=';
        s += value_text(c.keys[i], values[i]);
    }
    const size_t w = size_t(std::max(c.key_width, 1));
    if (s.size() > w) return '\x1D' + s.substr(s.size() - (w - 1));
    return std::string(w - s.size(), ' ') + s;
}

void sx_stat_sort(sx_stat_context& c, int sort, const std::vector<std::string>& patterns) {
    std::vector<int32_t> order;
    // Starting from creation order lets the stable sorts leave ties in that order, and makes
    // sso_off restore it.
    for (size_t i = 0; i < c.buckets.size(); ++i) order.push_back(int32_t(i));
    auto& b = c.buckets;
    auto by = [&](auto less) { std::stable_sort(order.begin(), order.end(), less); };
    switch (sort) {
        case sso_address:
            by([&](int32_t x, int32_t y) {
                const uint64_t kx = b[size_t(x)].key.empty() ? 0 : b[size_t(x)].key[0];
                const uint64_t ky = b[size_t(y)].key.empty() ? 0 : b[size_t(y)].key[0];
                return kx < ky;
            });
            break;
        case sso_symbol:
            by([&](int32_t x, int32_t y) {
                std::string a = trimmed(b[size_t(x)].text), z = trimmed(b[size_t(y)].text);
                std::transform(a.begin(), a.end(), a.begin(), lower_char);
                std::transform(z.begin(), z.end(), z.begin(), lower_char);
                return a < z;
            });
            break;
        case sso_ratio:
            by([&](int32_t x, int32_t y) {
                const sx_stat_bucket &p = b[size_t(x)], &q = b[size_t(y)];
                return p.ratio != q.ratio ? p.ratio > q.ratio : p.intervals > q.intervals;
            });
            break;
        case sso_count:
            by([&](int32_t x, int32_t y) {
                const sx_stat_bucket &p = b[size_t(x)], &q = b[size_t(y)];
                return p.intervals != q.intervals ? p.intervals > q.intervals : p.ratio > q.ratio;
            });
            break;
        default: break;
    }
    // Each pattern moves the buckets not yet placed that match it to the front.
    size_t placed = 0;
    // Earlier patterns win: A1, B1, A2 with the patterns B* and A2 becomes B1, A2, A1. Moving
    // placed past the matches keeps later patterns from displacing them.
    for (const std::string& p : patterns) {
        std::stable_partition(order.begin() + long(placed), order.end(), [&](int32_t x) {
            return sx_stat_pattern_match(p, trimmed(b[size_t(x)].text));
        });
        while (placed < order.size() && sx_stat_pattern_match(p, trimmed(b[size_t(order[placed])].text))) ++placed;
    }
    c.order = std::move(order);
}

const sx_stat_point* sx_stat_point_at_record(const sx_stat_context& c, int32_t record) {
    if (c.points.empty()) return nullptr;
    if (record < c.points.front().record) return &c.points.front();
    if (record > c.points.back().record) return nullptr;
    // Finds the first point after the record and steps back one: with points at 5, 9 and 14,
    // record 10 finds 14 and returns 9. The points must ascend by record.
    auto it = std::upper_bound(c.points.begin(), c.points.end(), record,
                               [](int32_t r, const sx_stat_point& p) { return r < p.record; });
    return &*(it - 1);
}

const sx_stat_point* sx_stat_point_at_time(const sx_stat_context& c, int64_t t) {
    if (c.points.empty()) return nullptr;
    if (t < c.points.front().time) return &c.points.front();
    if (t > c.points.back().time) return nullptr;
    auto it = std::upper_bound(c.points.begin(), c.points.end(), t,
                               [](int64_t x, const sx_stat_point& p) { return x < p.time; });
    return &*(it - 1);
}

bool sx_stat_pattern_match(const std::string& pattern, const std::string& text) {
    return match_from(pattern, 0, text, 0);
}

void sx_stat_zoom(sx_stat_context& c, int direction) {
    if (direction < 0) {
        c.width /= 2;
        if (c.width == 0) c.width = 12;
    } else {
        c.width *= 2;
    }
    // Automatic ranging must be off before the restart, which would otherwise reset the width. The
    // records are counted again because a bin does not keep the single values needed to split it.
    c.auto_range = false;
    c.ranged = true;
    sx_stat_restart(c, false);
}

void sx_stat_move(sx_stat_context& c, int direction) {
    c.lower += (direction < 0 ? -4 : 4) * c.width;
    // A lower bound of 25,600 moved down by 4 * 12,800 would be -25,600 and stops at 0.
    if (c.lower < 0) c.lower = 0;
    c.auto_range = false;
    c.ranged = true;
    sx_stat_restart(c, false);
}

}  // namespace ksx
