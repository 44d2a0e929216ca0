// The LOGGER trace source: header access, states, the record cache and the
// trace-source callbacks.
#include "trace/logger/logger.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// Presents a record ring in target memory as a trace source. An eight-word header in the target
// holds the ring's address, size, write position, trigger position, control and flags. Commands
// and run hooks change the state through logger_set_state, which writes the control word;
// logger_query reads the header back and moves the state on. Init and arming set reread, and once
// the logger is off or stopped logger_trace_state uses it to drop the cache and number the records
// anew. Record reads then go through logger_fetch, which caches whole blocks, and
// logger_decode_record. Recordings loaded from files have their own reader.
constexpr uint64_t stamp_range = uint64_t(1) << 48;

// A missing callback counts as no, here and in the next two: big-endian, system down, target not
// running.
bool little(const logger_method& m) { return m.target.little_endian && m.target.little_endian(m.target.context); }
bool up(const logger_method& m) { return m.target.system_up && m.target.system_up(m.target.context); }
bool running(const logger_method& m) { return m.target.running && m.target.running(m.target.context); }

// Header and records are reached only with the system up, and while the
// target runs only with Mode E.
bool reachable(const logger_method& m) { return up(m) && (!running(m) || m.e); }

// Copies the base address so that its other fields carry over. Mode E is passed on as bit 31 of
// the access class.
address_value at(const logger_method& m, uint32_t offset, uint32_t cls) {
    address_value a = m.address;
    a.offset = offset;
    a.mode = cls;
    if (m.e) a.mode |= 0x80000000u;
    return a;
}

uint32_t word(const logger_method& m, const uint8_t* p) { return little(m) ? get_u32le(p) : get_u32be(p); }

// The counter tells users of the live source that its content changed. The store is optional,
// because logger_method_init accepts a null one.
void mark_views(logger_method& m) {
    ++m.live.load_counter;
    if (m.store) trace_mark_changed(*m.store);
}

// A rate of 0 makes the time stamps invalid and avoids the division by zero. Since
// logger_set_state is what calls this, a new rate or direction takes effect at the next state
// change that gets past its early returns.
void recompute(logger_method& m) {
    m.timestamps_valid = m.timestamp != lgt_off && m.rate != 0;
    m.time_factor = m.rate ? uint64_t(trace_ticks_per_second) / m.rate : 0;
}

void flow_flag(logger_method& m, bool on) {
    if (m.target.flow_flag) m.target.flow_flag(m.target.context, on);
}

void clear_loaded(logger_method& m) { std::fill(m.loaded.begin(), m.loaded.end(), 0); }

}  // namespace

// The class marks whether an address is set, so offset 0 is a usable address.
bool logger_has_address(const logger_method& m) { return m.address.mode != 0; }

// Rebuilds the method from defaults but carries the target services over. The live source then
// holds pointers into m, so m must stay where it is from here on.
void logger_method_init(logger_method& m, trace_store* store) {
    const logger_target_services target = m.target;
    m = logger_method{};
    m.target = target;
    m.store = store;
    trace_source& s = m.live;
    s.live = 1;
    s.kind = tsk_logger;
    s.first = &m.first;
    s.last = &m.last;
    s.reference = &m.reference;
    s.state = logger_trace_state;
    s.read_record = logger_trace_read_record;
    s.owner = &m;
    method_file_init(m.file, tsk_logger, logger_file_read_record, &m.live);
    // A recording of the flow source keeps each record's flow entry.
    m.file.reads_flow = true;
    m.cells[tc_primary] = &m.live;
    m.cells[tc_ht] = nullptr;
    m.cells[tc_flow] = nullptr;
    m.cells[tc_secondary] = &m.file.source;
    m.cells[tc_current] = &m.live;
}

// The store receives pointers to the method's cells, not copies, so later changes to m.cells show
// through. The flow source is chosen only when flow trace is on and its cell has been filled.
void logger_select_sources(logger_method& m, trace_store& t) {
    m.cells[tc_current] = m.flowtrace && m.cells[tc_flow] ? m.cells[tc_flow] : &m.live;
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &m.cells[i];
}

void logger_set_size(logger_method& m, uint32_t size) {
    m.size = size;
    // The slack of one block less a record is needed because logger_fetch fills whole blocks. With
    // SIZE one above a block multiple, the last block ends exactly at the end of this space.
    // Reassigning also invalidates pointers that logger_fetch returned earlier.
    m.cache.assign(size ? size_t(size + logger_block_records - 1) * logger_record_bytes : 0, 0);
    m.loaded.assign((size + logger_block_records - 1) / logger_block_records, 0);
}

// Writes header word i, at byte offset 4 * i. While disabled or out of reach it does nothing and
// reports no error; last_write_wrote tells the caller whether the word arrived. The flag is
// cleared first, so it stays false on every path but success. A result of 1 is the sole success.
void logger_control_write(logger_method& m, int i, uint32_t v) {
    m.last_write_wrote = false;
    if (m.state == lgs_disabled || !reachable(m)) return;
    const int r = m.target.write_u32 ? m.target.write_u32(m.target.context, at(m, m.address.offset + 4 * uint32_t(i),
                                                                                m.address.mode), v)
                                     : 0;
    if (r != 1 && m.target.raise) m.target.raise(m.target.context, r);
    m.last_write_wrote = r == 1;
}

// Fetches the whole header in one read and converts it from the target's byte order. On failure it
// reports through error, not raise, and leaves out unchanged.
bool logger_header_read(logger_method& m, uint32_t out[8]) {
    uint8_t b[32];
    const int r = m.target.read ? m.target.read(m.target.context, at(m, m.address.offset, m.address.mode), b, 32) : 0;
    if (r != 1) {
        if (m.target.error) m.target.error(m.target.context, r);
        return false;
    }
    for (int i = 0; i < 8; ++i) out[i] = word(m, b + 4 * i);
    return true;
}

namespace {
void write_words(logger_method& m, std::initializer_list<std::pair<int, uint32_t>> words) {
    for (const auto& [i, v] : words) logger_control_write(m, i, v);
}

// Clears the control and flag words first, so the header is not armed while the rest changes. With
// CREATE the records follow directly behind the 32-byte header, and its address and size are
// written out. Otherwise the area and size found in the header are adopted.
void header_init(logger_method& m) {
    write_words(m, {{4, 0}, {5, 0}, {6, 0}, {7, 0}});
    if (m.create) {
        m.area = m.address.offset + 32;
        write_words(m, {{0, m.area}, {1, m.size}});
    } else if (reachable(m)) {
        uint32_t h[8];
        if (!logger_header_read(m, h)) {
            if (m.target.raise) m.target.raise(m.target.context, 0);
            // Leaves the write and trigger positions alone when the header could not be read.
            return;
        }
        uint32_t capacity = 0;
        if (h[0] != 0) {
            m.area = h[0];
            // A size of 0 or above the limit is treated as no buffer, which bounds the cache
            // allocated from a value found in target memory.
            capacity = h[1] == 0 || h[1] > logger_size_max ? 0 : h[1];
        }
        if (capacity != m.size) logger_set_size(m, capacity);
    }
    // Restarts writing at position 0. All ones in word 3 means no trigger, which is what
    // logger_query tests for.
    write_words(m, {{2, 0}, {3, 0xFFFFFFFFu}});
}
}  // namespace

// Besides the three states, kind takes -1, which keeps the state and writes the control word
// again, and -2, which also sets up the header. Disabling writes nothing to the target, and -1 on
// a disabled logger merely clears the flow flag.
void logger_set_state(logger_method& m, int kind) {
    if (m.store) trace_mark_changed(*m.store);
    if (kind == lgs_disabled) {
        m.state = lgs_disabled;
        flow_flag(m, false);
        return;
    }
    if (m.state == lgs_disabled && kind == -1) {
        flow_flag(m, false);
        return;
    }
    recompute(m);
    flow_flag(m, m.flowtrace != 0);
    m.last_write_wrote = false;
    const uint32_t control = 0;
    (void)control;
    if (kind == lgs_armed) {
        // The state must change before the write, because logger_control_write refuses while the
        // logger is disabled. Control word bit 0 is armed and bit 8 is stack mode, so armed with
        // stack is 0x101.
        m.state = lgs_armed;
        logger_control_write(m, 4, 1u + 256u * m.stack);
    } else if (kind == lgs_off) {
        m.state = lgs_off;
        logger_control_write(m, 4, 256u * m.stack);
    } else if (kind == -2) {
        header_init(m);
    }
    // For -1 nothing has been written yet, so the control word goes out here. An armed or off
    // write that did not get through is tried once more.
    if (!m.last_write_wrote) logger_control_write(m, 4, (m.state == lgs_armed ? 1u : 0u) + 256u * m.stack);
}

void logger_off_or_disable(logger_method& m) { logger_set_state(m, logger_has_address(m) ? lgs_off : lgs_disabled); }

void logger_init(logger_method& m) {
    if (m.state == lgs_disabled) return;
    mark_views(m);
    // Takes the arm bit away before the range and the header's write position are reset.
    logger_off_or_disable(m);
    m.reread = true;
    m.first = 0;
    m.last = -1;
    logger_set_state(m, -2);
}

void logger_arm(logger_method& m) {
    if (!m.size || !logger_has_address(m)) return;
    if (m.auto_init) logger_init(m);
    // Set here as well because without AutoInit logger_init has not run; the new records would
    // otherwise not be numbered after the stop.
    m.reread = true;
    logger_set_state(m, lgs_armed);
}

void logger_test(logger_method& m) {
    // Also lifts a disabled logger with an address to off; logger_init would otherwise return at
    // once.
    if (m.state != lgs_off) logger_off_or_disable(m);
    logger_init(m);
    logger_arm(m);
}

void logger_reset(logger_method& m) {
    // Disabling first keeps the steps below from writing to the old header, since
    // logger_control_write refuses in this state. The logger also ends up disabled.
    logger_set_state(m, lgs_disabled);
    m.auto_arm = 1;
    m.auto_init = 0;
    m.stack = m.create = m.e = m.flowtrace = 0;
    m.address = address_value{};
    m.rate = 0;
    m.timestamp = lgt_off;
    logger_set_size(m, 0);
    logger_set_state(m, -1);
    logger_init(m);
}

// Returns the state, or -1 when the header is out of reach, cannot be read or SIZE is 0. The size
// test has to come before the modulo operations.
int logger_query(logger_method& m) {
    if (m.state == lgs_disabled) return lgs_disabled;
    if (!reachable(m)) return -1;
    uint32_t h[8];
    if (!logger_header_read(m, h)) return -1;
    if (m.size == 0) return -1;
    m.write_position = h[2] % m.size;
    // Bit 0 of the flag word says the ring has filled: the count is then the header's size,
    // otherwise the write position. Both are capped at SIZE. A filled stack sets the write
    // position to 0, which makes the ring's last entry the newest.
    if (h[5] & 1) {
        m.number = std::min(h[1], m.size);
        if (m.stack) m.write_position = 0;
    } else {
        m.number = std::min(h[2], m.size);
    }
    // Distance from the trigger to the write position, around the ring. With SIZE 1000, write
    // position 50 and trigger 990 it is (1000 + 50 - 990) % 1000 = 60. The 64-bit sum avoids
    // overflow, and -1 stands for no trigger.
    m.trigger_distance = h[3] == 0xFFFFFFFFu ? -1 : int32_t((uint64_t(m.size) + h[2] - h[3] % m.size) % m.size);
    if ((h[5] & 0x100) && m.state == lgs_armed) {
        m.state = lgs_trigger;
        mark_views(m);
        if (m.target.notice) m.target.notice(m.target.context, "logger triggered");
    }
    // Tested after the trigger, so one query can go from armed through trigger to break. Each step
    // requires the state before it, which keeps its notice from repeating.
    if ((h[5] & 0x200) && m.state == lgs_trigger) {
        m.state = lgs_break;
        mark_views(m);
        if (m.target.notice) m.target.notice(m.target.context, "logger stopped");
    }
    return m.state;
}

// Index 0 is the newest record. A missing block is read whole and then served from the cache.
// After a read error the block stays unmarked, so the next call tries again.
const uint8_t* logger_fetch(logger_method& m, uint32_t k) {
    if (k >= m.size || m.cache.empty()) return nullptr;
    const uint32_t block = k / logger_block_records;
    if (!m.loaded[block]) {
        const uint32_t start = block * logger_block_records;
        // Target index of cache index j: (write position - 1 - j) mod SIZE.
        uint32_t j = start;
        const uint32_t end = start + logger_block_records;
        std::vector<uint8_t> piece(logger_piece_records * logger_record_bytes);
        while (j < end) {
            // Twice SIZE keeps the sum positive. With SIZE 1000 and write position 10, j = 0 gives
            // 9 and j = 10 wraps to 999. j is reduced because the last block may run past SIZE.
            const uint32_t top = uint32_t((uint64_t(m.size) * 2 + m.write_position - 1 - (j % m.size)) % m.size);
            // A read stops at the block's end, at ring index 0 or at the piece limit, whichever
            // comes first, so it does not cross the ring's start.
            const uint32_t count = std::min({end - j, top + 1, logger_piece_records});
            const uint32_t from = top + 1 - count;
            address_value a = at(m, m.area + from * logger_record_bytes, m.address.mode);
            const int r = m.target.read ? m.target.read(m.target.context, a, piece.data(), count * logger_record_bytes)
                                        : 0;
            if (r != 1) {
                if (m.target.error) m.target.error(m.target.context, r);
                return nullptr;
            }
            // The target stores the oldest record first and the cache the newest, so each piece is
            // copied in reverse.
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(&m.cache[size_t(j + i) * logger_record_bytes],
                            &piece[size_t(count - 1 - i) * logger_record_bytes], logger_record_bytes);
            j += count;
        }
        m.loaded[block] = 1;
    }
    return &m.cache[size_t(k) * logger_record_bytes];
}

int logger_trace_state(trace_source& s, int* argument) {
    logger_method& m = *static_cast<logger_method*>(s.owner);
    if (argument) *argument = -1;
    if (m.state == lgs_armed || m.state == lgs_trigger) {
        // While recording, the range follows the header's count, but the records are still
        // reported as not readable.
        if (logger_query(m) < 0) return tss_not_readable;
        m.last = -1;
        m.first = -int32_t(m.number);
        return tss_not_readable;
    }
    if (m.state != lgs_off && m.state != lgs_break) {
        m.first = 0;
        m.last = -1;
        return tss_not_readable;
    }
    if (!m.reread) return tss_unchanged;
    // reread is still set when this fails, so the next call tries again.
    if (logger_query(m) < 0) return tss_not_readable;
    ++s.load_counter;
    clear_loaded(m);
    // Record 0 lies trigger_distance records before the newest. With distance 60 and 1000 records
    // the range is -939 to 60. Without a trigger, a stack counts up from 0 and a FIFO ends at -1.
    if (m.trigger_distance >= 0) {
        m.last = m.trigger_distance;
        m.first = m.last - int32_t(m.number) + 1;
    } else if (m.stack) {
        m.first = 0;
        m.last = int32_t(m.number) - 1;
    } else {
        m.last = -1;
        m.first = -int32_t(m.number);
    }
    m.reread = false;
    trace_reset_time_cache(s);
    return tss_renumbered;
}

// Word 0 holds the cycle code in its top nibble, the width in the next, then a sub kind byte and
// stamp bits 32 to 47. 0x24010005 is a 4-byte data read with sub kind 1 and a stamp high part of
// 5. Word 1 is the low part of the stamp, word 2 the address, and four data bytes follow as
// stored.
void logger_decode_record(const logger_method& m, const uint8_t* p, trace_record& out) {
    const bool le = little(m);
    const auto w = [&](int i) { return le ? get_u32le(p + 4 * i) : get_u32be(p + 4 * i); };
    const uint32_t w0 = w(0), address = w(2);
    out.status = trs_valid;
    out.record_class = trace_class_method;
    out.format = tsk_logger;
    out.transfer = uint8_t(w0 >> 24);
    out.sub_kind = uint8_t(w0 >> 16);
    std::memcpy(out.data, p + 12, 4);
    out.data_present = 0xF;
    uint8_t size = 0, mask = 0;
    // Big-endian data occupies the lanes from the top, so one byte uses lane mask 8 instead of 1.
    // Other width codes leave width and lanes at 0.
    switch ((w0 >> 24) & 0xF) {
    case 1: size = 1, mask = le ? 1 : 8; break;
    case 2: size = 2, mask = le ? 3 : 12; break;
    case 4: size = 4, mask = 15; break;
    default: break;
    }
    uint32_t kind = tcy_no_cycle, cls = logger_default_class;
    switch (w0 >> 28) {
    case 0: break;
    case 1: kind = tcy_fetch, cls = trace_class_program; break;
    case 2: kind = tcy_read, cls = trace_class_data; break;
    case 3: kind = tcy_data, cls = trace_class_data; break;
    case 15:
        kind = tcy_flow;
        cls = ((w0 >> 16) & 0xFF) == 1 ? 0x11070000u : trace_class_program;
        if (m.target.cpu_feature && m.target.cpu_feature(m.target.context)) size = 4, mask = 15;
        break;
    default: break;
    }
    out.width = out.size = size;
    out.lanes = mask;
    out.cycle = kind;
    out.address_word = address;
    out.address = {address, cls};
    out.access = out.address;
    // Skipped for records without a width. The mask lets the marks set bits 4 to 6 and nothing
    // else of the status.
    if (size && m.target.bp_marks) out.status |= uint8_t(m.target.bp_marks(m.target.context, address, size) & 0x70);
    const uint64_t stamp = uint64_t(w0 & 0xFFFF) << 32 | w(1);
    // A stamp counting down is subtracted from 2^48, so that later records get larger times.
    if (m.timestamps_valid)
        out.time = int64_t((m.timestamp == lgt_up ? stamp : stamp_range - stamp) * m.time_factor);
    else
        out.time = trace_no_time;
}

int logger_trace_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    logger_method& m = *static_cast<logger_method*>(s.owner);
    trace_record_clear(out);
    // The distance from the newest record is the cache index. It is taken in 64 bits, since n may
    // be any 32-bit number.
    const int64_t k = int64_t(m.last) - n;
    // Outside the range the result is still trr_ok; the record stays as trace_record_clear left
    // it.
    if (k < 0 || k >= int64_t(m.size) || n < m.first) return trr_ok;
    const uint8_t* p = logger_fetch(m, uint32_t(k));
    if (!p) return trr_ok;
    const int64_t time = out.time;
    logger_decode_record(m, p, out);
    // With the low flag byte 0 no time is wanted, so the value set by the clear is put back.
    if ((flags & 0xFF) == 0) out.time = time;
    return trr_ok;
}

// Lets the common file reader fill the record first, then replaces the fields that LOGGER
// recordings store themselves. Outside the loaded range the common result stands.
int logger_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    method_file_source& file = *static_cast<method_file_source*>(s.owner);
    const int r = snoop_file_read_record(s, n, out, flags);
    if (!file.loaded || n < file.first || n > file.last) return r;
    // Record numbers may be negative: with first at -100, record -98 starts two record sizes into
    // the data.
    const uint8_t* p = file.image.data() + method_file_data_start + size_t(int64_t(n) - file.first) * file.record_size;
    const uint32_t cycle = get_u32le(p + logger_file_cycle_byte);
    out.status = trs_valid;
    // A stored cycle of 0 becomes a plain data cycle.
    out.cycle = cycle ? cycle : uint32_t(tcy_data);
    out.transfer = p[logger_file_transfer_byte];
    out.sub_kind = p[logger_file_info_byte];
    out.format = uint8_t(tfc_from_file | uint32_t(tsk_logger));
    out.cycle_source = 0;
    // Saved from the flow source: the record's executed code as it was.
    method_file_flow_decode(file, n, out);
    return r;
}

// --- hooks ----------------------------------------------------------------------------

void logger_before_go(logger_method& m) {
    // An armed logger is left alone, so Go does not restart its recording, and a disabled one is
    // not switched on.
    if (!m.auto_arm || m.state == lgs_disabled || m.state == lgs_armed || !m.size || !logger_has_address(m)) return;
    if (m.auto_init) logger_init(m);
    m.reread = true;
    logger_set_state(m, lgs_armed);
}

// Switching off is what makes the records readable, since logger_trace_state refuses them while
// armed or triggered.
void logger_after_break(logger_method& m) {
    if ((m.state == lgs_armed || m.state == lgs_trigger) && m.auto_arm) logger_off_or_disable(m);
}

void logger_step_hook(logger_method& m, uint32_t view_busy) {
    if (!logger_stepping(m)) return;
    --m.step_counter;
    // A held AutoTEST (2) or a busy view keeps the current recording. The query below comes
    // second, so that it also covers a logger just armed here.
    if (m.auto_test == 1 && view_busy == 0 && m.state != lgs_armed) logger_test(m);
    if (m.state == lgs_armed || m.state == lgs_trigger) logger_query(m);
}

// Disables without touching the target's header or marking the views.
void logger_mode_change(logger_method& m) {
    m.state = lgs_disabled;
    flow_flag(m, false);
}

// Stops the recording so that a view can show it. The value 2 remembers that AutoTEST was on, and
// logger_view_resume turns just that value back into 1.
void logger_view_suspend(logger_method& m) {
    if (m.auto_test != 1) return;
    mark_views(m);
    logger_off_or_disable(m);
    m.auto_test = 2;
}

void logger_view_resume(logger_method& m) {
    if (m.auto_test == 2) m.auto_test = 1;
}

// Builds the commands that restore the settings. RESET comes first, because it would undo the
// lines after it.
std::vector<std::string> logger_store_lines(const logger_method& m) {
    std::vector<std::string> out;
    const auto on_off = [](bool v) { return v ? " ON" : " OFF"; };
    out.push_back("LOGGER.RESET");
    out.push_back(std::string("LOGGER.AUTOARM") + on_off(m.auto_arm));
    out.push_back(std::string("LOGGER.AUTOINIT") + on_off(m.auto_init));
    out.push_back(std::string("LOGGER.AUTOTEST") + on_off(m.auto_test != 0));
    out.push_back(m.stack ? "LOGGER.MODE STACK" : "LOGGER.MODE FIFO");
    out.push_back(std::string("LOGGER.MODE CREATE") + on_off(m.create));
    out.push_back(std::string("LOGGER.MODE E") + on_off(m.e));
    out.push_back(std::string("LOGGER.MODE FLOWTRACE") + on_off(m.flowtrace));
    if (logger_has_address(m)) {
        char b[32];
        std::snprintf(b, sizeof b, "LOGGER.ADDRESS 0x%X", m.address.offset);
        out.push_back(b);
    }
    // Without CREATE the size comes from the target's header, so it is not stored.
    if (m.create) out.push_back("LOGGER.SIZE " + std::to_string(m.size) + ".");
    if (m.timestamp != lgt_off) {
        out.push_back(m.timestamp == lgt_down ? "LOGGER.TIMESTAMP DOWN" : "LOGGER.TIMESTAMP UP");
        out.push_back("LOGGER.TIMESTAMP RATE " + std::to_string(m.rate) + ".");
    }
    // Each enabled state is stored as OFF, so replaying the lines does not arm the logger.
    if (m.state != lgs_disabled) out.push_back("LOGGER.OFF");
    out.push_back("");
    return out;
}

}  // namespace ksx
