/*
 * Keeps a table of named marks on addresses, trace records, times and source lines, and answers
 * which of them fall on a given place. The marks stand in one vector in order of creation; three
 * sorted lists of pointers into it, by address, record and time, serve the range searches and name
 * lists. Since those pointers dangle once the vector changes, a change has to end with
 * bookmark_rebuild, which also drops marks that no longer point anywhere. Records are held as
 * number times 65536 plus a sub-record, and times with the time origin already added, so searches
 * must be given values in the same form.
 */
#include "flow/marks/bookmarks.h"

#include <algorithm>
#include <cstdio>

#include "screen/window.h"

namespace ksx {

namespace {

// Without the service, spaces are ignored and addresses compare by offset alone.
bool spaces_kept(const bookmark_table& t) {
    return t.services.spaces_kept && t.services.spaces_kept(t.services.context);
}

int64_t time_origin(const bookmark_table& t) {
    return t.services.time_origin ? t.services.time_origin(t.services.context) : 0;
}

uint32_t key_of(const bookmark_table& t, const address_value& a) {
    return t.services.space_key ? t.services.space_key(t.services.context, a) : a.mode;
}

// (space when kept, offset) order.
struct place {
    uint32_t space, offset;
};
// Sorting and searching by address must share this order. If the answer of spaces_kept changes,
// the list has to be rebuilt before the next bookmark_in_range, because it was sorted under the
// old one.
bool before(const bookmark_table& t, place a, place b) {
    if (spaces_kept(t) && a.space != b.space) return a.space < b.space;
    return a.offset < b.offset;
}
place place_of(const bookmark& b) { return {b.space, b.address.offset}; }

// A name does not keep a mark alive. An address text does, even while it cannot be resolved.
bool empty_mark(const bookmark& b) {
    return !b.has_address && !b.has_address_text && !b.has_record && !b.has_time && !b.has_line;
}

// Evaluates the address text anew and takes the source line from the result. If the text no longer
// parses, the address and line are switched off but the text stays, so a later call can bring them
// back.
void resolve(bookmark_table& t, bookmark& b) {
    if (!b.has_address_text) return;
    address_value a{};
    b.has_address = t.services.parse_address && t.services.parse_address(t.services.context, b.address_text, &a);
    if (b.has_address) {
        b.address = a;
        b.space = key_of(t, a);
    }
    b.has_line = false;
    if (b.has_address && t.services.line_at) {
        std::string file;
        int32_t line = 0;
        if (t.services.line_at(t.services.context, b.address, &file, &line)) {
            b.file = file;
            b.line = line;
            b.has_line = true;
        }
    }
}

// The smallest positive number that no bookmark has as its name.
std::string generated_name(const bookmark_table& t) {
    // With the names 1 and 3 taken the result is 2. The search ends at the latest one above the
    // number of marks.
    for (uint32_t n = 1;; ++n) {
        const std::string s = std::to_string(n);
        if (std::none_of(t.marks.begin(), t.marks.end(), [&](const bookmark& b) { return b.name == s; })) return s;
    }
}

// Replaces the whole mark: whatever p does not give is gone afterwards, including an earlier name
// or address.
void fill(bookmark_table& t, bookmark& b, const bookmark_parts& p) {
    b = bookmark{};
    b.name = p.name.substr(0, bookmark_name_max);
    if (b.name.empty()) b.name = generated_name(t);
    if (p.has_address) {
        b.address = p.address;
        b.space = key_of(t, p.address);
        b.has_address = true;
    }
    if (p.has_address_text) {
        b.address_text = p.address_text.substr(0, bookmark_text_max);
        b.has_address_text = true;
    }
    if (p.has_line) {
        b.file = p.file.substr(0, bookmark_file_max);
        b.line = p.line;
        b.has_line = true;
    }
    if (p.has_record) {
        b.source = p.source;
        b.record = p.record;
        b.has_record = true;
    }
    if (p.has_time) {
        b.time = p.time + time_origin(t);
        b.has_time = true;
    }
    // Comes last because the text takes precedence: its result replaces an address or a line given
    // in p, and a text that fails to parse switches both off.
    resolve(t, b);
}

}  // namespace

void bookmark_rebuild(bookmark_table& t) {
    // Windows are told only when bookmarks were marked before or are now.
    const bool had = !t.by_address.empty() || !t.by_record.empty() || !t.by_time.empty() || !t.marks.empty();
    // Has to happen before pointers are collected, as erasing moves the marks behind the gap.
    t.marks.erase(std::remove_if(t.marks.begin(), t.marks.end(), empty_mark), t.marks.end());
    t.by_address.clear();
    t.by_record.clear();
    t.by_time.clear();
    for (const bookmark& b : t.marks) {
        if (b.has_address) t.by_address.push_back(&b);
        if (b.has_record) t.by_record.push_back(&b);
        if (b.has_time) t.by_time.push_back(&b);
    }
    // Stable sorts keep marks at the same place in their order of creation.
    std::stable_sort(t.by_address.begin(), t.by_address.end(),
                     [&](const bookmark* a, const bookmark* b) { return before(t, place_of(*a), place_of(*b)); });
    std::stable_sort(t.by_record.begin(), t.by_record.end(),
                     [](const bookmark* a, const bookmark* b) { return a->record < b->record; });
    std::stable_sort(t.by_time.begin(), t.by_time.end(),
                     [](const bookmark* a, const bookmark* b) { return a->time < b->time; });
    ++t.changes;
    if (had || !t.marks.empty()) windows().refresh_flags |= wu_redraw;
}

// The capacity goes back to 0 together with the storage, so that growth in bookmark_apply starts
// over. The rebuild then empties the lists, which would otherwise point into freed memory.
void bookmark_reset(bookmark_table& t) {
    t.marks.clear();
    t.marks.shrink_to_fit();
    t.capacity = 0;
    bookmark_rebuild(t);
}

// Looks for the first mark that agrees with p in its name or in one of the given places. A match
// is filled anew by bma_create and erased by other actions; without a match, actions other than
// bma_delete add a mark.
void bookmark_apply(bookmark_table& t, int action, const bookmark_parts& p) {
    const uint32_t key = key_of(t, p.address);
    const int64_t raw_time = p.time + time_origin(t);
    auto matches = [&](const bookmark& b) {
        if (!p.name.empty() && b.name == p.name) return true;
        if (p.has_record && b.has_record && b.source == p.source && b.record == p.record) return true;
        if (p.has_time && b.has_time && b.time == raw_time) return true;
        if (p.has_address && b.has_address && b.address.offset == p.address.offset &&
            (!spaces_kept(t) || b.space == key))
            return true;
        if (p.has_address_text && b.has_address_text && b.address_text == p.address_text) return true;
        return false;
    };
    auto it = std::find_if(t.marks.begin(), t.marks.end(), matches);
    if (it != t.marks.end()) {
        if (action == bma_create) {
            fill(t, *it, p);
        } else {
            t.marks.erase(it);
        }
        bookmark_rebuild(t);
        return;
    }
    if (action == bma_delete) {
        // Nothing was erased, yet the change counter still moves on and the windows are redrawn if
        // marks exist.
        bookmark_rebuild(t);
        return;
    }
    // The capacity grows 0, 10, 30, 70. Reserving may move the marks, so the sorted lists are
    // unusable until the rebuild below.
    if (t.marks.size() == t.capacity) {
        t.capacity = 2 * t.capacity + 10;
        t.marks.reserve(t.capacity);
    }
    bookmark b;
    fill(t, b, p);
    t.marks.push_back(std::move(b));
    bookmark_rebuild(t);
}

// Takes the last mark at or before the end of the range and tests whether it also lies at or after
// the start. For 0x1000 with length 0x10 and marks at 0x1008 and 0x1010, the last address is
// 0x100F, the candidate is 0x1008, and 8 < 16 gives 1.
int bookmark_in_range(const bookmark_table& t, const address_value& a, uint32_t length) {
    if (t.by_address.empty() || length == 0) return 0;
    // The end is inclusive so that a range reaching the top of the address space does not wrap:
    // 0xFFFFFFF0 with length 16 ends at 0xFFFFFFFF.
    const place last{key_of(t, a), a.offset + (length - 1)};
    auto it = std::upper_bound(t.by_address.begin(), t.by_address.end(), last,
                               [&](place x, const bookmark* b) { return before(t, x, place_of(*b)); });
    if (it == t.by_address.begin()) return 0;
    const bookmark& b = **(it - 1);
    // The candidate may come from a lower space when this one has no mark before the end.
    if (spaces_kept(t) && b.space != last.space) return 0;
    return b.address.offset >= a.offset && b.address.offset - a.offset < length ? 1 : 0;
}

int bookmark_marks_record(const bookmark_table& t, const trace_source* source, int64_t record, int64_t from,
                          int64_t to) {
    if (!t.by_record.empty()) {
        auto it = std::upper_bound(t.by_record.begin(), t.by_record.end(), record,
                                   [](int64_t r, const bookmark* b) { return r < b->record; });
        if (it != t.by_record.begin()) {
            const bookmark& b = **(it - 1);
            if (b.record == record && b.source == source) return 1;
        }
    }
    if (t.by_time.empty()) return 0;
    // The time range includes from and excludes to, so a mark on the border belongs to the later
    // record: for 100 to 200, a mark at 150 counts and one at 200 does not.
    auto it = std::lower_bound(t.by_time.begin(), t.by_time.end(), to,
                               [](const bookmark* b, int64_t x) { return b->time < x; });
    if (it == t.by_time.begin()) return 0;
    const bookmark& b = **(it - 1);
    if (b.time < from) return 0;
    // A mark tied to a record of this source is shown at that record, so its time must not mark
    // another.
    return b.has_record && b.source == source ? 0 : 1;
}

// The first mark with the name decides. Its record on this source is preferred, then the record
// found for its time; if neither is to be had the result is 0 and out is untouched.
int bookmark_find_record(const bookmark_table& t, const trace_source* source, const char* name, int64_t* out) {
    for (const bookmark& b : t.marks) {
        if (b.name != name) continue;
        if (b.has_record && b.source == source) {
            *out = b.record;
            return 1;
        }
        if (b.has_time && t.services.record_at_time) {
            int64_t r = 0;
            if (t.services.record_at_time(t.services.context, source, b.time, &r)) {
                *out = r * 65536;
                return 1;
            }
        }
        return 0;
    }
    return 0;
}

// Passes over marks of that name without an address and searches on, whereas bookmark_find_record
// stops at the first one.
int bookmark_address_by_name(const bookmark_table& t, const char* name, address_value* out) {
    for (const bookmark& b : t.marks)
        if (b.has_address && b.name == name) {
            *out = b.address;
            return 1;
        }
    return 0;
}

// Both arrays need room for n entries; marks beyond that are left out. A mark with neither a
// record on this source nor a time takes no entry.
int bookmark_list_for_source(const bookmark_table& t, const trace_source* source, int64_t* records, int64_t* times,
                             int n) {
    int count = 0;
    for (const bookmark& b : t.marks) {
        if (count >= n) break;
        if (b.has_record && b.source == source) {
            records[count] = b.record >> 16;
            // The smallest 64-bit value stands for a record mark without a time.
            times[count] = b.has_time ? b.time : int64_t(uint64_t(0x80000000u) << 32);
            ++count;
        } else if (b.has_time) {
            records[count] = bookmark_other_record;
            times[count] = b.time;
            ++count;
        }
    }
    return count;
}

namespace {
// Character 1 separates the names, and the one after the last name is removed; an empty list gives
// an empty string.
std::string quoted_list(const std::vector<const bookmark*>& v) {
    std::string out;
    for (const bookmark* b : v) out += "\"" + b->name + "\"\1";
    if (!out.empty()) out.pop_back();
    return out;
}
}  // namespace

std::string bookmark_time_names(const bookmark_table& t) { return quoted_list(t.by_time); }

// Pairs each mark with its successor in time: a, b and c give the pairs a b and b c. Fewer than
// two marks have no interval to name.
std::string bookmark_time_name_pairs(const bookmark_table& t) {
    if (t.by_time.size() < 2) return "";
    std::string out;
    for (size_t i = 0; i + 1 < t.by_time.size(); ++i)
        out += "\"" + t.by_time[i]->name + "\" \"" + t.by_time[i + 1]->name + "\"\1";
    out.pop_back();
    return out;
}

std::string bookmark_address_names(const bookmark_table& t) { return quoted_list(t.by_address); }

void bookmark_set_record(bookmark_table& t, const trace_source* source, int64_t record_number) {
    bookmark_parts p;
    p.source = source;
    p.has_record = true;
    // Record 5 becomes 0x50000, with the low 16 bits left for a sub-record.
    p.record = record_number * 65536;
    for (bookmark& b : t.marks)
        if (b.has_record && b.source == source && b.record == p.record) {
            // Filled anew with a generated name.
            b.name.clear();
            fill(t, b, p);
            bookmark_rebuild(t);
            return;
        }
    bookmark_apply(t, bma_create, p);
}

// Marks with an address text follow symbols that moved, appeared or vanished; the rebuild is
// needed because their order may have changed.
void bookmark_refresh_symbols(bookmark_table& t) {
    for (bookmark& b : t.marks) resolve(t, b);
    bookmark_rebuild(t);
}

// Takes away the records on this source and the times before the reference, which must include the
// time origin. A mark keeps its other places, and the rebuild removes it if none is left.
void bookmark_source_changed(bookmark_table& t, const trace_source* source, bool has_reference_time,
                             int64_t reference_time) {
    for (bookmark& b : t.marks) {
        if (b.has_record && b.source == source) {
            b.has_record = false;
            b.source = nullptr;
        }
        if (has_reference_time && b.has_time && b.time < reference_time) b.has_time = false;
    }
    bookmark_rebuild(t);
}

// Produces commands that recreate the marks, starting from an emptied table. Marks with nothing
// but a record or a time are left out, and the list ends with an empty line.
std::vector<std::string> bookmark_store_lines(const bookmark_table& t,
                                              std::string (*address_text)(void*, const address_value&),
                                              void* context) {
    std::vector<std::string> out{"BOOKMARK.RESET"};
    for (const bookmark& b : t.marks) {
        if (!b.has_address_text && !b.has_address && !b.has_line) continue;
        std::string l = "BOOKMARK.CREATE \"" + b.name + "\" ";
        // The text is preferred to the address it gave, so that symbols are resolved anew when the
        // commands run. A comma holds the address's position when there is just a source line.
        if (b.has_address_text) l += b.address_text;
        else if (b.has_address) l += address_text(context, b.address);
        else l += ",";
        l += ' ';
        if (b.has_line) {
            l += b.file.find(' ') != std::string::npos ? "\"" + b.file + "\"" : b.file;
            l += ' ' + std::to_string(b.line) + '.';
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out.push_back(l);
    }
    out.emplace_back();
    return out;
}

// 0x50003 reads as 5.3. and 0x50000 as 5. with the closing dot in both. Bit 15 of the sub-record
// is not part of the printed number.
std::string bookmark_record_text(int64_t record) {
    const int64_t number = record >> 16;
    const uint32_t sub = uint32_t(record & 0xFFFF);
    std::string s = std::to_string(number);
    if (sub) s += "." + std::to_string(sub & 0x7FFF);
    return s + ".";
}

std::string bookmark_list_header() {
    // Widens to w but does not cut, so a longer text would push the following columns to the
    // right.
    auto pad = [](std::string s, size_t w) {
        s.resize(std::max(s.size(), w), ' ');
        return s;
    };
    return pad("bookmark", 11) + pad("addr/record", 13) + pad("symbol/time", 33) + pad("source", 33) + "line";
}

// An address goes before a record and a record before a time. A record mark without a source
// command falls through to its time, and an empty result means there is nothing to open.
std::string bookmark_activation_command(const bookmark& b, const char* source_command) {
    const std::string q = "\"" + b.name + "\"";
    if (b.has_address) return "Data.List " + q;
    if (b.has_record && source_command && *source_command) return std::string(source_command) + ".List " + q;
    if (b.has_time) return "Trace.List " + q;
    return "";
}

std::string bookmark_edit_command(const bookmark& b) {
    if (!b.has_line) return "";
    // A file name with a space is quoted so that it stays one argument of the command.
    const std::string f = b.file.find(' ') != std::string::npos ? "\"" + b.file + "\"" : b.file;
    return "EDIT " + f + " " + std::to_string(b.line) + ".";
}

std::string bookmark_delete_command(const bookmark& b) { return "BOOKMARK.DELETE \"" + b.name + "\""; }

}  // namespace ksx
