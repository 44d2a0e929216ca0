// The emulated probe's FDX service: a host with a probe controller hands
// its FDX channels to the probe (request fdx_probe_request, trace/fdx/fdx.h).
// The probe opens a channel of its own for each, with a buffer of records
// of the size the host gives, services the channel's target buffer (or the
// debug data channel of a debug-channel method) itself by the steps the
// host uses when it polls, and trades the records with the host in one
// exchange for all channels: records for in-channels go into the probe's
// buffers and from there into the target, records of out-channels come
// from the target into the probe's buffers and from there to the host, as
// many as the host's rings have room for. The log names every channel
// opened, reset and closed, and the records each exchange moved.
#pragma once
#include <fstream>
#include <memory>

#include "debug/link_request.h"
#include "trace/fdx/fdx.h"

namespace ksx {

struct fdx_emu {
    std::unique_ptr<fdx_channel> channels[fdx_channels_max];
    // What each channel had moved when the host was last told.
    uint64_t told_bytes[fdx_channels_max] = {}, told_records[fdx_channels_max] = {};
    std::ofstream* log = nullptr;
};

// One request of code fdx_probe_request, answered in place: the reply length.
int fdx_emu_request(fdx_emu& e, link_request& r, uint32_t length, const fdx_target_services& target);

}  // namespace ksx
