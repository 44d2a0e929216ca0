// The analyser's settings record, the apply step and the STOre lines.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_commands.h"
#include "sxprobe/sx_timing.h"
#include "sxprobe/views/sx_items.h"

namespace ksx {

namespace {

// Indexed by a TSYNC level, so the order is fixed: values 2 and 3 are the edges, which
// place_mux_channels tests with bit 1. The leading blank lets a name be appended straight to a
// channel name.
const char* const level_names[] = {" LOW", " HIGH", " FALLING", " RISING"};
const char* const edge_names[] = {"NONE", "RISING", "FALLING", "BOTH"};
const char* const async_mode_names[] = {"DATA", "CLOCK", "SYNC", "LONGER", "SHORTER", "GLITCH+", "GLITCH-", "GLITCH"};

bool is_mux_channel(const sx_copy& c, int32_t ch) { return ch >= c.d.channel_count && ch < sx_special_trigger; }

std::string time_text(int64_t t) {
    char buf[64] = {};
    const int n = format_time_compact(buf, t);
    std::string s(buf, size_t(std::max(n, 0)));
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // A zero time has no unit: written in seconds it reads back as a time.
    if (s.empty() || (s.back() >= '0' && s.back() <= '9')) s += "s";
    return s;
}

// A 4- or 8-bit pattern as the bit-pattern formatter writes it: "0y"
// and one digit per bit, 'X' for a don't-care bit.
std::string bit_pattern(uint32_t value, uint32_t mask, int bits) {
    std::string s = "0y";
    // The mask wins over the value. Value 5 with mask 2 in 4 bits gives "0y01X1".
    for (int b = bits - 1; b >= 0; --b) s += (mask >> b) & 1 ? 'X' : ((value >> b) & 1 ? '1' : '0');
    return s;
}

}  // namespace

std::string sx_time_text(int64_t t) { return time_text(t); }
std::string sx_bit_pattern(uint32_t value, uint32_t mask, int bits) { return bit_pattern(value, mask, bits); }

// Reads eight bytes with the lowest first, starting at the top one. The bytes 00 32 followed by
// zeros are 0x3200 = 12,800, which is one microsecond. The caller must provide all eight bytes.
int64_t sx_record_time_at(const uint8_t* b) {
    int64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

int64_t sx_record::time() const { return sx_record_time_at(bytes.data() + 136); }
void sx_record::set_time(int64_t t) {
    // The shift works on the unsigned value so that a negative time, too, is stored bit for bit
    // and read back unchanged by time().
    for (int i = 0; i < 8; ++i) bytes[136 + size_t(i)] = uint8_t(uint64_t(t) >> (8 * i));
}

// The same number has different names depending on the multiplexer: channel 40 is "x.40" without
// one and "s.8" with one. Negative numbers, meaning no channel, give an empty name.
std::string sx_channel_name(const sx_copy& c, int32_t channel) {
    switch (channel) {
    case sx_special_trigger: return "TRIGGER";
    case sx_special_async: return "ASYNC";
    case sx_special_busa: return "BUSA";
    case sx_special_clock: return "CLOCK";
    default: break;
    }
    if (channel < 0) return "";
    if (channel < 32 || (!c.id.multiplexer_present && channel < 64)) return "x." + std::to_string(channel);
    return "s." + std::to_string(channel - 32);
}

// The reverse of sx_channel_name for the probe at hand, ignoring case: "s.8" is channel 40 with a
// multiplexer and is refused without one. Anything else gives -1, and so do the special names
// unless the caller allows them.
int32_t sx_channel_number(const sx_copy& c, const std::string& raw, bool specials) {
    std::string name;
    for (char ch : raw) name += char(std::toupper(static_cast<unsigned char>(ch)));
    if (specials) {
        if (name == "TRIGGER") return sx_special_trigger;
        if (name == "ASYNC") return sx_special_async;
        if (name == "BUSA") return sx_special_busa;
        if (name == "CLOCK") return sx_special_clock;
    }
    if (name.size() < 3 || name[1] != '.') return -1;
    const char kind = name[0];
    long n = 0;
    for (size_t i = 2; i < name.size(); ++i) {
        // The bound is tested before the multiplication, so a long row of digits is refused before
        // n can overflow.
        if (name[i] < '0' || name[i] > '9' || n > 100000) return -1;
        n = n * 10 + (name[i] - '0');
    }
    if (kind == 'X') {
        if (n >= (c.id.multiplexer_present ? 32 : 64)) return -1;
        return int32_t(n);
    }
    if (kind == 'S') {
        if (!c.id.multiplexer_present || n >= 1024) return -1;
        return int32_t(n + 32);
    }
    return -1;
}

// Shows the channel's group of 32 as a tally of dots, two to a colon, with group g getting g + 1
// dots. Channel 100 is in group 2 and gets " :.", while channels below 32 get a blank.
std::string sx_channel_mark(int32_t channel) {
    if (channel < 32) return " ";
    const int g = (channel - 32) / 32;
    std::string m = " ";
    m.append(size_t((g + 1) / 2), ':');
    if (g % 2 == 0) m += '.';
    return m;
}

// The size is stored in units of the unshifted depth, and the faster clocks multiply it. A depth
// of 32,768 allows 32,767 at 100 MHz and 131,068 at 400 MHz, where the shift is 2.
int64_t sx_size_limit(const sx_copy& c) { return int64_t(c.id.trace_depth - 1) << c.d.shift; }

void sx_clear_hits(sx_copy& c) {
    for (auto& row : c.hits) row.fill(' ');
    c.hit_flags = 0;
}

void sx_settings_defaults(sx_copy& c) {
    const uint8_t auto_init = c.set.auto_init;  // a static value: not reset
    // This replaces the whole record, the state included, so a caller that needs a certain state
    // must set it afterwards, as sx_init_defaults does.
    c.set = sx_analyzer_settings{};
    c.set.auto_init = auto_init;
    c.set.auto_arm = c.device_copy ? 0 : 1;
    c.set.selected_channels.fill(-1);
    c.set.tsync_channel.fill(-1);
    c.set.tsync_level.fill(0);
    c.set.size = int32_t(c.id.trace_depth - 1);
    // The maps are created only when they are missing. A later reset therefore keeps the map of a
    // loaded file, while sx_analyzer_apply refills the live map anyway.
    if (c.live_map.empty()) {
        c.live_map.assign(sx_channels_max, -1);
        c.display_map.assign(sx_channels_max, -1);
        c.file_map.assign(sx_channels_max, -1);
    }
}

namespace {

// Step 5 of apply: the multiplexed channels that need a slot, and the
// groups in use.
void place_mux_channels(sx_copy& c) {
    // Hands out the 32 slots behind the fixed channels. Channels used by TSYNC as edges come
    // first, then the other selected channels as long as slots remain. The caller must have
    // cleared live_map, since a channel that gets no slot is recognised by its -1 there.
    sx_analyzer_settings& s = c.set;
    sx_derived& d = c.d;
    d.groups_in_use.clear();
    d.edge_channels = 0;
    if (!c.id.multiplexer_present) return;
    std::vector<int32_t> placed;
    auto first32 = [&](int32_t ch) {
        for (int i = 0; i < 32; ++i)
            if (s.selected_channels[size_t(i)] == ch) return true;
        return false;
    };
    for (int i = 0; i < 64; ++i) {
        const int32_t ch = s.tsync_channel[size_t(i)];
        // Bit 1 of the level marks a falling or rising edge. An edge channel gets a slot here only
        // if it is also among the first 32 selected channels.
        if (ch < 32 || ch >= sx_channels_max || !(s.tsync_level[size_t(i)] & 2) || !first32(ch)) continue;
        if (std::find(placed.begin(), placed.end(), ch) == placed.end() && placed.size() < 32) placed.push_back(ch);
    }
    d.edge_channels = int(placed.size());
    std::vector<bool> group_used(32, false);
    for (int32_t ch : s.selected_channels) {
        if (ch < 32 || ch >= sx_channels_max) continue;
        const bool edge = std::find(placed.begin(), placed.begin() + d.edge_channels, ch) != placed.begin() + d.edge_channels;
        // An edge channel already has its slot. Skipping it here also means that a group with
        // nothing but edge channels selected does not enter groups_in_use.
        if (edge) continue;
        // The group is marked before the slot limit is tested, so it counts as used even when its
        // channel no longer finds a slot.
        group_used[size_t((ch - 32) / 32)] = true;
        if (placed.size() < 32 && std::find(placed.begin(), placed.end(), ch) == placed.end()) placed.push_back(ch);
    }
    // Orders the channels after the edge part by their position within their group: 65 (position
    // 1) comes before 37 (position 5). Equal positions keep the order of selection, and the edge
    // channels stay in front.
    std::stable_sort(placed.begin() + d.edge_channels, placed.end(),
                     [](int32_t a, int32_t b) { return (a % 32) < (b % 32); });
    for (size_t k = 0; k < placed.size(); ++k) {
        const int slot = int(k);
        // The 32 slots fill record bytes 4 to 7, behind the fixed channels in bytes 0 to 3. Slot
        // 10 gets mask 0x04 in byte 5. The entry also carries the slot, which the counter
        // selection reads back.
        c.live_map[size_t(placed[k])] = sx_map_entry(1 << (slot & 7), slot / 8 + 4, slot);
    }
    for (int g = 0; g < 32; ++g)
        if (group_used[size_t(g)]) d.groups_in_use.push_back(g);
    // The mux rate records whole groups, so with none selected it falls back to all 32.
    if (d.effective_rate_mode == sx_rate_mux && d.groups_in_use.empty()) {
        for (int g = 0; g < 32; ++g) d.groups_in_use.push_back(g);
    }
}

std::string list_of(const sx_copy& c, const std::vector<int32_t>& channels) {
    std::string out;
    for (int32_t ch : channels) {
        if (!out.empty()) out += ',';
        out += sx_channel_name(c, ch) + sx_channel_mark(ch);
    }
    return out;
}

}  // namespace

// Must run after any change to the settings or the probe identity. The order matters: the clock
// mode fixes the shift, the shift fixes how many channels map, and the map decides which TSYNC
// entries and which counter channel survive. Only then are the masks complete and the probe
// updated. Settings that do not fit are corrected in place.
void sx_analyzer_apply(sx_copy& c) {
    sx_analyzer_settings& s = c.set;
    sx_derived& d = c.d;
    d.channel_count = c.id.multiplexer_present ? 32 : 64;
    d.effective_rate_mode = s.rate_mode;
    // A fixed rate above 50 MHz, or one combined with a 200 or 400 MHz clock, is moved to the 100
    // MHz clock. This has to happen before the values below are derived from the clock mode.
    if (s.rate_mode == sx_rate_fix && (s.sample_rate > 50'000'000 || s.clock_mode >= sx_clock_200))
        s.clock_mode = sx_clock_100;
    d.base50 = s.clock_mode == sx_clock_50;
    d.x2 = s.clock_mode >= sx_clock_200;
    d.x4 = s.clock_mode == sx_clock_400;
    d.shift = d.x4 ? 2 : d.x2 ? 1 : 0;
    // In units of 12,800 per microsecond this is 256 at 50 MHz and 128 otherwise. The 200 and 400
    // MHz modes keep 128 and are expressed through the shift.
    d.base_period = d.base50 ? 12'800 / 50 : 12'800 / 100;
    if (c.id.multiplexer_present) {
        // The low four bits of the layout are the base-2 logarithm of the multiplex factor and the
        // next four the group width in bytes. Layout 0x43 means factor 8 and width 32, stored as
        // "MODE 8X32".
        d.mux_depth_log2 = s.channel_layout & 0x0F;
        d.mux_group_width = ((s.channel_layout >> 4) & 0x0F) * 8;
        d.mux_factor = 1 << (s.channel_layout & 0x0F);
    } else {
        d.mux_depth_log2 = d.mux_group_width = d.mux_factor = 0;
    }
    d.record_kind = d.effective_rate_mode == sx_rate_mux ? 38 : 6;

    // A copy that never had its maps gets them here. The same call resets the settings, so on a
    // new copy sx_settings_defaults must run before any setting is made.
    if (c.live_map.empty()) sx_settings_defaults(c);
    // Clearing first makes -1 the sign for a channel that the present clock and selection do not
    // record. The TSYNC and counter steps below rely on it.
    std::fill(c.live_map.begin(), c.live_map.end(), -1);
    // Each doubling of the clock halves the number of direct channels: 64 become 16 at 400 MHz.
    // Channel 10 gets mask 0x04 in byte 1 and slot 10.
    for (int i = 0; i < (d.channel_count >> d.shift); ++i) c.live_map[size_t(i)] = sx_map_entry(1 << (i & 7), i / 8, i);
    place_mux_channels(c);

    // Display lists.
    std::vector<int32_t> selected, available, tsync;
    for (int32_t ch : s.selected_channels)
        if (ch >= 0) selected.push_back(ch);
    if (c.id.multiplexer_present) {
        // Offers the multiplexed channels that the layout can reach, 32 for each step of the
        // factor and at least one group. Factor 8 covers channels 32 to 287, less the selected
        // ones.
        for (int32_t ch = 32; ch < 32 + 32 * std::max(1, d.mux_factor) && ch < sx_channels_max; ++ch)
            if (std::find(selected.begin(), selected.end(), ch) == selected.end()) available.push_back(ch);
    }
    // TSYNC entries whose channel no longer maps leave the list.
    int w = 0;
    // Closes the gaps in place. The write index w never passes the read index i, so no entry is
    // overwritten before it has been read, and the order of the remaining entries is kept.
    for (int i = 0; i < 64; ++i) {
        const int32_t ch = s.tsync_channel[size_t(i)];
        if (ch < 0) continue;
        if (ch >= sx_channels_max || c.live_map[size_t(ch)] == -1) continue;
        s.tsync_channel[size_t(w)] = ch;
        s.tsync_level[size_t(w)] = s.tsync_level[size_t(i)];
        ++w;
    }
    for (int i = w; i < 64; ++i) s.tsync_channel[size_t(i)] = -1;
    d.selected_list = list_of(c, selected);
    d.available_list = list_of(c, available);
    d.tsync_list.clear();
    for (int i = 0; i < w; ++i) {
        if (!d.tsync_list.empty()) d.tsync_list += ',';
        d.tsync_list += sx_channel_name(c, s.tsync_channel[size_t(i)]) + level_names[s.tsync_level[size_t(i)] & 3];
    }
    // The blank first entry stands for no counter channel and matches the " " that cselect_text
    // gets below.
    d.cselect_list = " ,TRIGGER,ASYNC,BUSA,CLOCK,";
    for (int i = 0; i < d.channel_count; ++i) d.cselect_list += sx_channel_name(c, i) + ",";

    // Trigger masks.
    d.tsync_dont_care.fill(0xFF);
    d.tsync_level_mask.fill(0);
    d.tsync_edge_mask.fill(0);
    // Each entry clears its don't-care bit and sets the bits of its condition. Channel 10 RISING,
    // with mask 0x04 in byte 1, gives don't-care 0xFB, level 0x04 and edge 0x04. HIGH sets only
    // the level bit, FALLING only the edge bit, and LOW neither.
    for (int i = 0; i < w; ++i) {
        const int32_t e = c.live_map[size_t(s.tsync_channel[size_t(i)])];
        const int mask = e & 0xFF, offset = (e >> 8) & 0xFF;
        if (offset >= 8) continue;
        const int32_t level = s.tsync_level[size_t(i)];
        d.tsync_dont_care[size_t(offset)] &= uint8_t(~mask);
        if (level == sx_level_high || level == sx_level_rising) d.tsync_level_mask[size_t(offset)] |= uint8_t(mask);
        if (level == sx_level_falling || level == sx_level_rising) d.tsync_edge_mask[size_t(offset)] |= uint8_t(mask);
    }

    // Counter selection.
    d.counter_slot = -1;
    const int32_t cs = s.cselect_channel;
    if (cs >= sx_special_trigger && cs <= sx_special_clock) {
        d.counter_slot = 64 + (cs - sx_special_trigger);
        s.cselect_text = sx_channel_name(c, cs);
    } else if (cs >= 0 && cs < sx_channels_max) {
        const int32_t e = c.live_map[size_t(cs)];
        if (e == -1) {
            // The selection is dropped when its channel is no longer recorded, for instance after
            // a change to a faster clock.
            s.cselect_channel = -1;
        } else {
            // Multiplexed channels have slots of their own counted from 0, so 32 is added to set
            // them apart from the fixed channels: a multiplexed channel in slot 10 gives 42. The
            // special signals start at 64.
            d.counter_slot = ((e >> 16) & 0xFF) + (cs >= d.channel_count ? 32 : 0);
            s.cselect_text = sx_channel_name(c, cs);
        }
    }
    if (s.cselect_channel == -1) s.cselect_text = " ";
    // The copy takes the counter module for a counted channel and gives it
    // back when none is counted, so the module's prescaler is its own again.
    if (c.counter_take) c.counter_take(c);

    sx_item_tables_refresh(c);
    // Without a probe everything above is still worked out, so lists and maps stay usable, but
    // nothing is sent.
    if (s.state != sxs_no_probe) {
        sx_analyzer_send_update(c, false);
        sx_set_refresh(c);
    }
}

// Builds the map that matches the layout of the recorded data. Outside the mux rate this is the
// live map. It reads live_map and groups_in_use, so sx_analyzer_apply must have run before.
void sx_rebuild_display_map(sx_copy& c) {
    if (c.d.effective_rate_mode != sx_rate_mux) {
        c.display_map = c.live_map;
        return;
    }
    std::fill(c.display_map.begin(), c.display_map.end(), -1);
    for (int i = 0; i < 32; ++i) c.display_map[size_t(i)] = c.live_map[size_t(i)];
    int p = 32;
    int groups = 0;
    for (int g : c.d.groups_in_use) {
        if (++groups > 32) break;
        for (int j = 0; j < 32; ++j) {
            const int ch = 32 + 32 * g + j;
            if (ch >= sx_channels_max) break;
            c.display_map[size_t(ch)] = sx_map_entry(1 << (p & 7), p / 8, 32 * g + j);
            ++p;
        }
    }
}

// Brings the copy to its defaults and starts the probe, unless the other copy is using it. In that
// case settings and recording stay as they are and only the release hook runs, with 1 as its
// argument.
void sx_init_defaults(sx_copy& c, int mode) {
    const bool other_in_use = c.other && c.other->use_slot == sx_slot_in_use;
    if (!other_in_use) {
        if (c.set.state == sxs_file) c.set.state = sxs_off;
        sx_settings_defaults(c);
        c.rec.first = 0;
        c.rec.last = -1;
        c.set.state = sxs_no_probe;
        c.set.state = sxs_disabled;
        int level = mode;
        // Mode 1 is lowered to 0 as soon as either copy has sent its state, so the start level
        // depends on both copies and not just on this one.
        if (level == 1 && (c.state_sent || (c.other && c.other->state_sent))) level = 0;
        // A model for a loaded recording keeps the probe it has (none
        // included): the state stays usable without hardware.
        if (!c.model_without_probe && !probe_start(c, level)) c.set.state = sxs_no_probe;
        const bool hardware = c.id.module_address != -1;
        if (!c.id.multiplexer_present) {
            // Without a multiplexer the selection is set to the upper half of the 64 direct
            // channels, 32 to 63.
            for (int i = 0; i < 32; ++i) c.set.selected_channels[size_t(i)] = 32 + i;
        }
        c.tables_rebuild = false;
        // The size is set again because the depth in the identity may have changed with the probe
        // start, after sx_settings_defaults used it.
        c.set.size = int32_t(c.id.trace_depth - 1);
        sx_analyzer_apply(c);
        // The analyser is initialised after the apply step, so the derived values and maps are
        // already in place.
        if (c.set.state != sxs_no_probe && hardware) sx_analyzer_init(c);
        sx_clear_hits(c);
        // A state without hardware ends as off, so that a model prepared for a loaded recording
        // can still be worked with. With hardware the old record cache is dropped and the disabled
        // state is sent.
        if (c.set.state != sxs_no_probe && !hardware) c.set.state = sxs_off;
        if (c.set.state != sxs_no_probe && hardware) {
            c.rec.cache.clear();
            c.set.state = sxs_disabled;
            sx_analyzer_send_state(c, 0);
        }
        sx_timing_after_reset(c, c.device_copy ? sx_analyzer_rows() : nullptr);
    }
    if (c.release) c.release(c, other_in_use ? 1 : 0);
}

// Writes the settings as commands that rebuild them. RESET leads the list, so values that a later
// line leaves out, such as the fixed rate mode, come from the defaults.
std::vector<std::string> sx_store_lines(const sx_copy& c) {
    const sx_analyzer_settings& s = c.set;
    const std::string p = c.prefix;
    std::vector<std::string> out;
    auto dec = [](int64_t v) { return std::to_string(v) + "."; };
    auto on_off = [](int v) { return v ? " ON" : " OFF"; };
    out.push_back(p + "RESET");
    out.push_back(p + "RATE " + dec(s.sample_rate));
    if (s.rate_mode == sx_rate_transient) out.push_back(p + "RATE TRANSIENT");
    if (s.rate_mode == sx_rate_mux) out.push_back(p + "RATE MUX");
    static const char* const clocks[] = {"50MHZ", "100MHZ", "200MHZ", "400MHZ"};
    out.push_back(p + "MODE " + clocks[s.clock_mode & 3]);
    out.push_back(p + (s.memory_mode == sx_memory_stack ? "MODE STACK" : "MODE FIFO"));
    if (c.id.multiplexer_present) {
        const int groups = (s.channel_layout >> 4) & 0x0F;
        out.push_back(p + "MODE " + std::to_string(1 << (s.channel_layout & 0x0F)) + "X" + std::to_string(groups * 8));
    }
    out.push_back(p + "AUTOTEST" + on_off(s.auto_test));
    out.push_back(p + "AUTOARM" + on_off(s.auto_arm));
    // The size is written with the clock's shift applied, and therefore after the MODE line that
    // names this clock.
    out.push_back(p + "SIZE " + dec(int64_t(s.size) << c.d.shift));
    out.push_back("");
    if (c.id.multiplexer_present) {
        std::string line = p + "SELECT";
        for (int32_t ch : s.selected_channels)
            if (ch >= 0) line += " " + sx_channel_name(c, ch);
        out.push_back(line);
    }
    for (int i = 0; i < 4; ++i)
        out.push_back(p + "SYNCCLOCK SCLK" + std::to_string(i) + " " + edge_names[s.sync_clock_edge[size_t(i)] & 3]);
    out.push_back(p + "SYNCCLOCK WORD " + bit_pattern(s.sync_word_value, s.sync_word_mask, 4) + " " +
                  edge_names[s.sync_clock_edge[4] & 3]);
    out.push_back(p + "CSELECT " + s.cselect_text);
    // The mode field holds either one of two special values or the percentage itself, so a mode of
    // 30 is written as "30%". The time is used only with the time mode.
    auto delay_text = [&](int32_t mode, int64_t time) {
        if (mode == sx_delay_default) return std::string("DEFAULT");
        if (mode == sx_delay_time) return time_text(time);
        return std::to_string(mode) + "%";
    };
    out.push_back(p + "TPREDELAY " + delay_text(s.trigger_predelay_mode, s.trigger_predelay_time));
    out.push_back(p + "TWIDTH " + time_text(s.trigger_width));
    out.push_back(p + "TCOUNT " + dec(s.trigger_count));
    out.push_back(p + "TDELAY " + delay_text(s.trigger_delay_mode, s.trigger_delay_time));
    std::string ts = p + "TSYNC.SELECT";
    for (int i = 0; i < 64; ++i)
        if (s.tsync_channel[size_t(i)] >= 0)
            ts += " " + sx_channel_name(c, s.tsync_channel[size_t(i)]) + level_names[s.tsync_level[size_t(i)] & 3];
    out.push_back(ts);
    const std::pair<const char*, uint8_t> switches[] = {{"TSYNC", s.tselect_tsync},
                                                        {"ASYNC", s.tselect_async},
                                                        {"BUSA", s.tselect_busa},
                                                        {"PATTERN", s.tselect_pattern},
                                                        {"PROGRAM", s.tselect_program}};
    for (const auto& [name, v] : switches) out.push_back(p + "TSELECT " + name + on_off(v));
    // Values from 2 upwards are written as "-". For output E, index 4, the value 2 is also what
    // the pulse generator looks for when it builds its image.
    static const char* const tout_values[] = {"OFF", "ON", "-"};
    for (int i = 0; i < 6; ++i)
        out.push_back(p + "TOUT " + char('A' + i) + " " + tout_values[std::min<int>(s.tout[size_t(i)], 2)]);
    out.push_back(p + "TOUT BUSA " + tout_values[std::min<int>(s.tout_busa, 1)]);
    out.push_back(p + "ASYNC.MODE " + async_mode_names[s.async_mode & 7]);
    out.push_back(p + "ASYNC.TIME " + time_text(s.async_time));
    out.push_back(p + "ASYNC.DATA " + bit_pattern(s.async_data_value, s.async_data_mask, 8));
    out.push_back(p + (s.async_data_pol ? "ASYNC.DATAPOL - " : "ASYNC.DATAPOL + "));
    out.push_back(p + "ASYNC.CLOCK " + bit_pattern(s.async_clock_value, s.async_clock_mask, 8));
    out.push_back(p + (s.async_clock_pol ? "ASYNC.CLOCKPOL - " : "ASYNC.CLOCKPOL + "));
    out.push_back("");
    return out;
}

std::vector<std::string> sx_state_lines(const sx_copy& c) {
    const sx_analyzer_settings& s = c.set;
    std::vector<std::string> out;
    static const char* const names[] = {"OFF", "ARM", "BREAK", "TRIGGER", "DISABLE", "no probe", "FILE"};
    const std::string state = s.state == sxs_other_copy ? "in use" : (s.state >= 0 && s.state <= 6 ? names[s.state] : "?");
    out.push_back("state:     " + state);
    // An empty recording has last below first, as after a reset with 0 and -1, and counts as 0
    // records.
    const int64_t used = c.rec.last >= c.rec.first ? int64_t(c.rec.last) - c.rec.first + 1 : 0;
    out.push_back("used:      " + std::to_string(used) + " / " + std::to_string(int64_t(s.size) << c.d.shift));
    static const char* const rates[] = {"Fix", "Transient", "Mux"};
    out.push_back("rate:      " + std::string(rates[s.rate_mode % 3]) + "  " + time_text(s.sample_period) + "  " +
                  std::to_string(s.sample_rate) + ".");
    static const char* const clocks[] = {"50MHZ", "100MHZ", "200MHZ", "400MHZ"};
    out.push_back(std::string("mode:      ") + (s.memory_mode ? "Stack" : "Fifo") + "  " + clocks[s.clock_mode & 3]);
    out.push_back(std::string("auto:      AutoArm ") + (s.auto_arm ? "ON" : "OFF") + "  AutoTEST " +
                  (s.auto_test == 1 ? "ON" : s.auto_test == 2 ? "paused" : "OFF"));
    if (c.id.multiplexer_present) {
        out.push_back("selected:  " + c.d.selected_list);
        out.push_back("mux:       " + std::to_string(c.d.groups_in_use.size()));
    }
    out.push_back("cselect:   " + s.cselect_text);
    out.push_back("tsync:     " + c.d.tsync_list);
    static const char* const hit_names[] = {"TSYNC  ", "ASYNC  ", "BUSA   ", "PROGRAM", "PATTERN"};
    // A row of hit marks has no terminating zero, so its ten characters are taken with an explicit
    // length.
    for (int r = 0; r < 5; ++r) out.push_back(std::string(hit_names[r]) + "    " + std::string(c.hits[size_t(r)].data(), 10));
    if (s.tselect_program && c.id.program_logic_present)
        for (std::string& line : sx_timing_state_lines()) out.push_back(std::move(line));
    return out;
}

}  // namespace ksx
