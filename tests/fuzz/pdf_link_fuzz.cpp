// libFuzzer target of the help viewer link's receiving end: the input is a
// datagram as a plug-in (or anyone on the local host) may send it, checked
// for identifier, length and CRC; and the same bytes as the operands of
// every viewer message the screen side decodes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pdf_link.h"
#include "proto/screen_proto.h"
#include "ui/common/help_viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t id = 0;
    std::vector<uint8_t> out;
    if (ksx::pdf_link_check(data, size, &id, &out) == ksx::pdf_check_ok && out.size() > 4096) __builtin_trap();
    const std::vector<uint8_t> operands(data, data + size);
    ksx::help_viewer_request r;
    for (uint8_t op : {ksx::proto::op_help_request, ksx::proto::op_help_request_at, ksx::proto::op_viewer_start,
                       ksx::proto::op_help_print, ksx::proto::op_help_find})
        ksx::help_viewer_decode(op, operands, r);
    std::string text(reinterpret_cast<const char*>(data), size > 32 ? 32 : size);
    ksx::pdf_port_from_field_text(text);
    return 0;
}
