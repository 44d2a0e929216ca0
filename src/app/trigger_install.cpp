#include "app/trigger_install.h"

#include "app/system_record.h"
#include "trigger/busana_frontend.h"

namespace ksx {

void trigger_install(system_record& s) {
    s.debugger.bp.services.bus_trigger_retranslate = busana_recompile;
    s.debugger.bp.services.onchip_trigger_retranslate = anaicd_recompile;
    s.debugger.bp.services.analyser_channel_width = busana_channel_width;
}

}  // namespace ksx
