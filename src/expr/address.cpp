#include "expr/address.h"

#include <cstdio>
#include <cstring>

#include "core/devices.h"
#include "expr/evaluator.h"
#include "expr/functions.h"

namespace ksx {
namespace {

struct address_state {
    const access_mode_descriptor* override_descriptor = nullptr;
};
address_state g_adr;

// The address models this build defines. Kind 15, the debugger's, comes
// with its access classes and kernels; until then no kind is defined and
// every kernel answers with its invalid-kind code.
constexpr bool kind_defined(uint32_t) { return false; }

}  // namespace

const access_mode_descriptor* access_descriptor_current() {
    if (g_adr.override_descriptor) return g_adr.override_descriptor;
    const expr_function_record* t = expr_device_table();
    if (!t || !t[0].name[0] || !t[1].name[0]) return nullptr;
    return static_cast<const access_mode_descriptor*>(t[1].data);
}

void access_descriptor_override(const access_mode_descriptor* d) { g_adr.override_descriptor = d; }

bool address_model_present() {
    const access_mode_descriptor* d = access_descriptor_current();
    return d && d->kind != 0;
}

int access_class_by_name(const char* name, uint32_t* mode) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d) par_error_detail(299, "no access-mode descriptor", 0, false);
    if (!d->class_table) par_error_detail(280, "no access classes", 0, false);
    char up[sizeof(access_class::name)];
    const size_t n = std::strlen(name);
    if (n >= sizeof up) return 0;
    for (size_t i = 0; i <= n; ++i) up[i] = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 32) : name[i];
    for (const access_class* c = d->class_table; c->name[0]; ++c) {
        if (std::strcmp(c->name, up) == 0) {
            *mode = c->mode;
            return 1;
        }
    }
    return 0;
}

int address_from_integer(uint64_t v, uint32_t mode, address_value& out) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d || !kind_defined(d->kind)) return -1;
    out = address_value{};
    out.kind = d->kind;
    out.offset = uint32_t(v);
    out.mode = mode;
    return 0;
}

address_value address_class_alone(uint32_t mode) {
    const access_mode_descriptor* d = access_descriptor_current();
    address_value a;
    a.kind = d ? d->kind : 0;
    a.mode = mode;
    return a;
}

void address_apply_class(address_value& a, uint32_t mode) {
    const uint32_t space = (mode ^ a.mode) & 0x40000000 ? 0 : a.mode & 0xFFFF;
    a.mode = (mode & 0xFFFF0000) | (mode & 0xFFFF) | space;
}

int adrrange_from_range(const range_value& r, uint32_t mode, adrrange_value& out) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d || !kind_defined(d->kind)) return 1;
    if (r.elnumber > adrrange_bounds_max) return 2;
    out.elnumber = r.elnumber;
    for (int i = 0; i < r.elnumber; ++i) address_from_integer(r.elemente[i], mode, out.elemente[i]);
    return 0;
}

int address_segment_offset(uint32_t, uint64_t, uint64_t, address_value&) {
    const access_mode_descriptor* d = access_descriptor_current();
    return d && kind_defined(d->kind) ? 0 : 3;
}

int address_op_integer(int, const address_value&, int64_t, address_value&) { return 2; }
int integer_op_address(int, int64_t, const address_value&, address_value&) { return 2; }
int address_op_address(int, const address_value&, const address_value&, address_value&, uint64_t*) { return 3; }
int address_compare(int, const expr_result&, const expr_result&, bool*) { return 2; }
int address_plus_length(const address_value&, uint64_t, adrrange_value&) { return 1; }
int address_to_offset(const address_value&, uint64_t, adrrange_value&) { return 1; }
int address_to_address(const address_value&, const address_value&, adrrange_value&) { return 1; }
int address_complement(const address_value&, adrrange_value&) { return 2; }
int adrrange_complement(const adrrange_value&, adrrange_value&) { return 2; }
int adrrange_union(const adrrange_value&, const adrrange_value&, adrrange_value&) { return 2; }
int adrrange_intersection(const adrrange_value&, const adrrange_value&, adrrange_value&) { return 2; }
int adrrange_exclusive(const adrrange_value&, const adrrange_value&, adrrange_value&) { return 202; }

int address_result_check(const expr_result& r) {
    const uint32_t kind = r.type == ty_address ? r.value.adr.kind
                          : r.value.adrr.elnumber > 0 ? r.value.adrr.elemente[0].kind : 0;
    if (!kind_defined(kind)) {
        char detail[16];
        std::snprintf(detail, sizeof detail, "%X", kind);
        par_set_detail(detail);
        return 224;
    }
    return access_descriptor_current() ? 0 : 358;
}

}  // namespace ksx
