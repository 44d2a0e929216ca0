#include "app/synch_install.h"

#include "app/system_record.h"
#include "debug/run_control.h"
#include "debug/synch.h"

namespace ksx {
namespace {

void (*synch_earlier_stop_notify)(debugger_state& d, bool begin) = nullptr;

// Run kinds of the go path: 0 go, 1 HLL step, 2 single step. Where the
// probes release a go or step together its letter is lower case and it
// runs synchronously; otherwise the slaves were told. A released step
// waits for the release (which comes with the slaves' acknowledgements)
// before the step looks for its stop.
void notify_slaves(debugger_state& d, int kind) {
    const bool hardware = synch().hardware_kind != 0;
    const char letter = kind == 1 ? 'H' : kind == 2 ? 'T' : 'G';
    if (synch_master_notify(hardware ? char(letter - 'A' + 'a') : letter)) {
        d.runctl.synch_go_flags = hardware ? go_synchronous : go_slaves_notified;
        synch().awaiting_release = hardware && kind != 0 ? 1 : 0;
    }
}

void synch_go(debugger_state& d, int flags) { synch_master_wait(d, uint32_t(flags)); }

void synch_stop_notify(debugger_state& d, bool begin) {
    if (synch_earlier_stop_notify) synch_earlier_stop_notify(d, begin);
    if (begin) synch_master_notify('B');
}

}  // namespace

void synch_install(system_record& s) {
    debugger_state& d = s.debugger;
    d.run.synch_notify_slaves = notify_slaves;
    d.run.synch_go = synch_go;
    d.run.synch_release_master = [](debugger_state&) { synch_master_release(); };
    d.run.synch_wait = synch_release_wait;
    d.services.synch_ack_flush = [](debugger_state&) { synch_flush(); };
    d.device.services.intercom_units[1] = synch_message_receive;
    if (d.run.stop_notify != synch_stop_notify) synch_earlier_stop_notify = d.run.stop_notify;
    d.run.stop_notify = synch_stop_notify;
    synch_reset_state();
}

}  // namespace ksx
