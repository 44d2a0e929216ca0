// libFuzzer target of the SNOOPer, ART and LOGGER recording-file reader:
// the input is a whole file (plain, packed or gzip); its first byte chooses
// which method's magic the reader expects (bit 0 ART, else bit 1 LOGGER). Taking it ends with the recording or a
// message key; a taken recording then reads every record within the file.
// A LOGGER recording of the flow source carries a flow section, whose
// entries the flow layer's own code decodes into the records.
// The seeds are recordings as SAVE and EXPORT write them, packed ones, one
// with a flow section, and cut and damaged copies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flow/flow_source.h"
#include "flow/recording_flow.h"
#include "trace/logger/logger.h"
#include "trace/method_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    static method_file_source snoop, art, logger;
    static flow_layer layer;
    static bool ready = false;
    if (!ready) {
        flow_layer_init(layer);
        recording_flow_install(recording_flow_over(layer));
        method_file_init(snoop, tsk_snooper, snoop_file_read_record, nullptr);
        method_file_init(art, tsk_art, art_file_read_record, nullptr);
        method_file_init(logger, tsk_logger, logger_file_read_record, nullptr);
        logger.reads_flow = true;
        ready = true;
    }
    if (size == 0) return 0;
    const bool is_art = data[0] & 1;
    const bool is_logger = !is_art && (data[0] & 2);
    method_file_source& f = is_art ? art : is_logger ? logger : snoop;
    const char* magic = is_art ? art_magic_text : is_logger ? logger_magic_text : snoop_magic_text;
    const uint32_t least = is_art ? art_record_size : snoop_record_size;
    if (method_file_take(f, std::vector<uint8_t>(data + 1, data + size), magic, least) != nullptr) {
        if (trace_source_state(f.source) != tss_not_readable) __builtin_trap();
        return 0;
    }
    trace_record r;
    uint64_t sum = 0;
    const int32_t first = trace_source_first(f.source), last = trace_source_last(f.source);
    for (int64_t n = first; n <= last; ++n) {
        trace_source_read(f.source, int32_t(n), r, trf_all);
        sum += r.address.offset + r.data[7] + r.cycle + r.sub_kind + r.program.offset;
        for (uint16_t i = 0; i < r.code_bytes; ++i) sum += r.code[i];
    }
    trace_source_read(f.source, last == INT32_MAX ? last : last + 1, r, trf_all);
    trace_source_read(f.source, first == INT32_MIN ? first : first - 1, r, trf_all);
    return int(sum & 0);
}
