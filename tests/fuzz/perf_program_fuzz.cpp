// libFuzzer target of the PERF program reader: the input is a whole ".ps"
// text, read line by line (comments, labels, ranges, names, the overlap and
// count checks) with a resolver that reads "START--END" in hexadecimal and
// knows a few names, as the symbol side would. The same bytes are also
// decoded as a run-length coded counter block of the counter unit's reply.
// Nothing may escape; every range that comes out must be ordered and free
// of overlaps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "perf/perf_measure.h"
#include "perf/perf_program.h"

namespace {

using namespace ksx;

perf_resolve_result resolve(void*, const std::string& a, perf_program_range& out, std::string& key) {
    if (a == "busy") {
        out.start = 0x10000;
        out.end = 0x10057;
        out.start_class = out.end_class = 0x11100000;
        return prr_range;
    }
    if (a == "empty") {
        key = "##PERF_ADR_FAT";
        return prr_error;
    }
    const size_t dash = a.find("--");
    if (dash == std::string::npos) return prr_none;
    char* end = nullptr;
    const unsigned long s = std::strtoul(a.c_str(), &end, 16);
    if (end != a.c_str() + dash) return prr_none;
    const char* e_text = a.c_str() + dash + 2;
    const unsigned long e = std::strtoul(e_text, &end, 16);
    if (end == e_text || *end) {
        key = "##cbf_syntax";
        return prr_error;
    }
    out.start = uint32_t(s);
    out.end = uint32_t(e);
    out.start_class = out.end_class = 0x11100000;
    return prr_range;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const perf_resolver r{resolve, nullptr, nullptr};
    std::vector<perf_program_range> ranges;
    perf_program_error error;
    if (perf_program_parse(text, r, size % 2 == 1, ranges, error)) {
        if (!error.key.empty()) std::abort();
        if (ranges.size() > perf_program_max_ranges) std::abort();
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (ranges[i].label.size() > perf_name_max) std::abort();
            for (size_t j = 0; j < i; ++j)
                if (ranges[i].start <= ranges[j].end && ranges[i].end >= ranges[j].start) std::abort();
        }
    } else if (error.key.empty()) {
        std::abort();
    }
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    // Repeats stay bounded: at most 0x8000 counters per word.
    const std::vector<uint32_t> counters = perf_counter_block_unpack(words.data(), words.size());
    if (counters.size() > words.size() * 0x8001u) std::abort();
    return 0;
}
