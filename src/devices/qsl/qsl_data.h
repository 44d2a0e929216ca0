// The Data group of the EPROM simulator device: Data.dump (a dump window of
// emulation memory with in-place editing), Data.Set, Data.LOAD and
// Data.SAVE in the device's formats (Binary, IntelHex, S1record, S2record,
// S3record), and Data.COPY. Every access goes through the device's access
// layer (qsl_device.h).
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"

namespace ksx {

extern const command_record qsl_data_table[];
// The transfer job and its settings back to the start.
void qsl_data_reset();

// The pieces Data.Set writes over a range of `length` bytes for a datum of
// `datum` bytes: each at most 4096 bytes, cut to whole repetitions, a rest
// shorter than the datum a piece of its own.
std::vector<uint32_t> qsl_fill_pieces(uint64_t length, uint32_t datum);

}  // namespace ksx
