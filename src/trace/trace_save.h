// SAVE and EXPORT of a trace source, shared by the analyser and by the
// methods that save their recordings the same way (FDX, LOGGER):
//   SAVE <file> [<records>|<time range>|"<bookmark>" [<last>]] [/FILE|/HT|/FlowTrace|/BusTrace]
//        [/ZIP|/PACK] [/NoCompress]
//   EXPORT <file> [<items> [<records>]] [/FILE|/HT|/FlowTrace|/BusTrace] [/ALL]
// SAVE writes the recording file (trace_file.h), with the flow layer's
// entries of a flow source's records; EXPORT writes fixed-size binary
// records (the data accesses of flow records one by one), or a VHDL test
// bench when channel items are named.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_methods.h"

namespace ksx {

struct cmd_call;

// What a source saves as.
struct recording_form {
    const char* magic = trace_file_analyzer_text;
    const char* export_magic = trace_file_analyzer_export_text;
    const char* progress_text = "Saving Trace Data...";
    int32_t kind = tsk_analyzer;
    trace_file_header header;  // CPU, time stamps, format code ...
    // The stored record (null: the 32-byte record of the method sources).
    size_t (*pack)(void* context, uint8_t* out, const trace_record* r) = nullptr;
    void* context = nullptr;
    const uint16_t* port_map = nullptr;
    bool program_address = false;  // the records carry a program address
    // The Dravonel probe's recordings: the 16 bytes after the magic and the
    // settings written after everything.
    const uint8_t* kordian_block = nullptr;
    std::vector<uint8_t> tail;
    // The flow layer over the saved records when they are trace messages:
    // saving them writes the flow section from it.
    trace_source* flow_source = nullptr;
};

// The options SAVE and EXPORT read.
struct recording_options {
    int cell = tc_current;
    int compression = tfz_none;
    bool packing = true;
    bool all = false;
};

// Parameter 0 SAVE, 1 EXPORT. The source is the current cell's (or
// `fallback` when the cell holds none), switched by the source options.
void recording_save_command(trace_store& t, const cmd_call& call, trace_source& fallback, const recording_form& form);

// The file bytes of a binary export of records first..last.
std::vector<uint8_t> trace_export_binary_bytes(trace_source& s, int32_t first, int32_t last,
                                               const recording_form& form, bool all, bool* interrupted);

// One VHDL test-bench item: its signal name, width in bytes (0 one bit)
// and value of a record.
struct vhdl_item {
    std::string name;
    int32_t width = 0;
    uint64_t (*value)(void* context, const trace_record& r, int index) = nullptr;
    void* context = nullptr;
    int index = 0;
};
// The test bench for records first..last.
std::string trace_export_vhdl_text(trace_source& s, int32_t first, int32_t last, const std::vector<vhdl_item>& items,
                                   bool* interrupted);
// The signal name of an item: no leading blanks, upper case, '.' as '_'.
std::string trace_export_vhdl_name(const std::string& item_name);

}  // namespace ksx
