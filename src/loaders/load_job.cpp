/*
 * Supplies the do-nothing callbacks a job holds until real ones are installed, and brings the job
 * record to a known state. One routine wipes the record between loads; the other sets sizes,
 * address and counters for a single load or save. The second has to run before the address
 * argument is parsed, because it clears the range, the limit and the given flags.
 */
#include "loaders/load_job.h"

namespace ksx {

int load_no_write_block(load_job&, const address_value&, uint32_t, const uint8_t*) { return 1; }
int load_no_fill_block(load_job&, const address_value&, uint32_t, uint8_t) { return 1; }
int load_no_write_callback(load_job&, int, uint32_t, const uint8_t*, uint32_t) { return 1; }
// Answers 0, which tells the save side that the range is exhausted, so there is no block to take
// from the buffer.
int load_no_read_block(load_job&, int, uint32_t*, uint8_t*, uint32_t*) { return 0; }
int load_no_set_register(load_job&, int, uint32_t) { return 1; }
bool load_no_vle(load_job&) { return false; }
bool load_no_clip(load_job&, uint32_t*, uint32_t*, const uint8_t**) { return true; }
int load_no_apu_write(debugger_state&, const address_value&, int, uint32_t, const uint8_t*) { return load_apu_absent; }
int hiper_no_status(void*) { return -1; }
int hiper_no_open(void*, const char*, uint32_t*, uint32_t*) { return -1; }
int hiper_no_send(void*, const uint8_t*, uint32_t, uint32_t, hiper_reply_fn, void*) { return 0; }

// Copies out the installed callbacks and the two state pointers, assigns a fresh job and puts them
// back. Everything else returns to its default, including the settings and the frame's default
// address.
void load_job_reset(load_job& job) {
    const load_services services = job.services;
    debugger_state* d = job.debugger;
    symdb_state* st = job.symbols;
    const hiper_driver driver = job.hiper.driver;
    const load_apu_write_fn apu_write = job.apu_write;
    job = load_job{};
    job.hiper.driver = driver;
    job.apu_write = apu_write;
    job.services = services;
    job.debugger = d;
    job.symbols = st;
}

void load_job_init(load_job& job, bool saving, uint32_t link_block_size) {
    job.saving = saving;
    // A save ignores the link's size; a load takes it, with 0 replaced by 15360.
    job.block_size = saving ? 4096 : (link_block_size ? link_block_size : 15360);
    job.time_slice_ms = 1000;
    job.reader_wait_ms = 1000;
    job.file_name.clear();
    job.file = nullptr;
    job.with_warnings = false;
    job.address = job.frame.default_address;
    job.limit = 0xFFFFFFFFu;
    job.range_given = false;
    job.address_given = false;
    job.base = 0;
    job.save_position = 0;
    job.save_address = 0;
    job.save_done = false;
    job.bytes_written = 0;
    job.write_total = 0;
    job.source_position = 0;
    job.source_total = 0;
    job.bytes_done = 0;
    job.lowest = 0xFFFFFFFFu;
    job.highest = 0;
    job.progress_text.clear();
    job.go_started = false;
}

}  // namespace ksx
