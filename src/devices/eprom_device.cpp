#include "devices/eprom_device.h"

#include "devices/qsl/qsl_device.h"

namespace ksx {
namespace {

// The record as the program starts with it.
device_record start_record() {
    device_record d;
    device_record_init(d, {"QSL::", "QSL::", "qsl:", "QSL", "QSL", "   QSL   ", "_qsl_stateline", "Apr 15 2006   Eprom Simulator", 0x1000, 0x7fff, 1, 3});
    qsl_install(d);
    device_record_default_hooks(d, true);
    return d;
}

device_record g_eprom_device = start_record();

}  // namespace

device_record* eprom_device() { return &g_eprom_device; }
void eprom_device_reset() {
    g_eprom_device = start_record();
}

}  // namespace ksx
