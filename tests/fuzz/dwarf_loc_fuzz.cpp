// libFuzzer target of location expressions, frame bases and the
// call-frame walker: the input is evaluated as an expression (both byte
// orders, with and without the GHS frame register) and as a frame base,
// then taken as .debug_frame and as .eh_frame, whose FDEs are indexed and
// each walked for its CFA spans. Location and range lists are reached
// through the entry reader's target (dwarf_info).
#include "fuzz/dwarf_fuzz_world.h"
#include "loaders/dwarf_cfa.h"
#include "loaders/dwarf_loc.h"

namespace {

bool address_at(const void*, uint64_t index, uint32_t* out) {
    *out = uint32_t(index * 4);
    return index < 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    const uint8_t* end = data + size;
    std::vector<dwarf_piece> pieces;
    for (int variant = 0; variant < 8; ++variant) {
        dwarf_loc_context c;
        c.big_endian = variant & 1;
        c.frame_is_default = variant & 2;
        c.frame_register = variant & 2 ? 31 : dwarf_cfa_register;
        c.address_at = address_at;
        c.pieces = variant & 4 ? &pieces : nullptr;   // mixed pieces as a list
        dwarf_location loc;
        const uint8_t* at = dwarf_eval_location(data, end, c, loc);
        if (at && (at < data || at > end)) std::abort();
        if (loc.piece_list && (!c.pieces || pieces.empty())) std::abort();
    }
    uint32_t reg = 0;
    int32_t offset = 0;
    dwarf_eval_frame_base(data, end, 1, &reg, &offset);
    for (int id : {dws_frame, dws_eh_frame}) {
        dwarf_sections s;
        s.big_endian = size && (data[0] & 1);
        s.sec[id] = {data, uint32_t(size), 0x1000, true};
        dwarf_cfa_index index;
        dwarf_cfa_build_index(s, index);
        std::vector<dwarf_cfa_span> spans;
        for (const dwarf_fde& fde : index.fdes) {
            if (fde.instructions > fde.instructions_end || fde.instructions_end > size) std::abort();
            dwarf_cfa_spans(s, index, fde.begin, fde.end, spans);
            for (const dwarf_cfa_span& sp : spans)
                if (sp.begin >= sp.end) std::abort();
        }
    }
    return 0;
}
