// Detection of the trace hardware, its first initialisation and its
// configuration for the selected processor family and adapter.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "codec/inflate.h"
#include "trace/analyzer/anahw.h"

namespace ksx {

namespace {

// The configuration data of the module kinds this build drives: the
// simulated module (analyzer/anahw_sim.h) checks the name line at the
// start of each image. A real module's data would take their place.
// image 1: 1056 bytes when inflated
const uint8_t image_1[] = {
    0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xF3, 0x76, 0x0D, 0x0E, 0x09, 0x72,
    0xF5, 0x51, 0x08, 0x09, 0x72, 0x74, 0x76, 0x55, 0x70, 0xF6, 0xF7, 0x73, 0xF3, 0x74, 0x57, 0x30,
    0x64, 0x40, 0x00, 0x46, 0x26, 0x66, 0x16, 0x56, 0x36, 0x76, 0x0E, 0x4E, 0x2E, 0x6E, 0x1E, 0x5E,
    0x3E, 0x7E, 0x01, 0x41, 0x21, 0x61, 0x11, 0x51, 0x31, 0x71, 0x09, 0x49, 0x29, 0x69, 0x19, 0x59,
    0x39, 0x79, 0x05, 0x45, 0x25, 0x65, 0x15, 0x55, 0x35, 0x75, 0x0D, 0x4D, 0x2D, 0x6D, 0x1D, 0x5D,
    0x3D, 0x7D, 0x03, 0x43, 0x23, 0x63, 0x13, 0x53, 0x33, 0x73, 0x0B, 0x4B, 0x2B, 0x6B, 0x1B, 0x5B,
    0x3B, 0x7B, 0x07, 0x47, 0x27, 0x67, 0x17, 0x57, 0x37, 0x77, 0x0F, 0x4F, 0x2F, 0x6F, 0x1F, 0x5F,
    0x3F, 0xFF, 0x80, 0xC0, 0xA0, 0xE0, 0x90, 0xD0, 0xB0, 0xF0, 0x88, 0xC8, 0xA8, 0xE8, 0x98, 0xD8,
    0xB8, 0xF8, 0x84, 0xC4, 0xA4, 0xE4, 0x94, 0xD4, 0xB4, 0xF4, 0x8C, 0xCC, 0xAC, 0xEC, 0x9C, 0xDC,
    0xBC, 0xFC, 0x82, 0xC2, 0xA2, 0xE2, 0x92, 0xD2, 0xB2, 0xF2, 0x8A, 0xCA, 0xAA, 0xEA, 0x9A, 0xDA,
    0xBA, 0xFA, 0x86, 0xC6, 0xA6, 0xE6, 0x96, 0xD6, 0xB6, 0xF6, 0x8E, 0xCE, 0xAE, 0xEE, 0x9E, 0xDE,
    0xBE, 0xFE, 0x09, 0x13, 0x27, 0x4D, 0x9E, 0x32, 0x75, 0xDA, 0xF4, 0x19, 0x33, 0x67, 0xCD, 0x9E,
    0x33, 0x77, 0xDE, 0xFC, 0x05, 0x0B, 0x17, 0x2D, 0x5E, 0xB2, 0x74, 0xD9, 0xF2, 0x15, 0x2B, 0x57,
    0xAD, 0x5E, 0xB3, 0x76, 0xDD, 0xFA, 0x0D, 0x1B, 0x37, 0x6D, 0xDE, 0xB2, 0x75, 0xDB, 0xF6, 0x1D,
    0x3B, 0x77, 0xED, 0xDE, 0xB3, 0x77, 0xDF, 0xFE, 0x03, 0x07, 0x0F, 0x1D, 0x3E, 0x72, 0xF4, 0xD8,
    0xF1, 0x13, 0x27, 0x4F, 0x9D, 0x3E, 0x73, 0xF6, 0xDC, 0xF9, 0x0B, 0x17, 0x2F, 0x5D, 0xBE, 0x72,
    0xF5, 0xDA, 0xF5, 0x1B, 0x37, 0x6F, 0xDD, 0xBE, 0x73, 0xF7, 0xDE, 0xFD, 0x07, 0x0F, 0x1F, 0x3D,
    0x7E, 0xF2, 0xF4, 0xD9, 0xF3, 0x17, 0x2F, 0x5F, 0xBD, 0x7E, 0xF3, 0xF6, 0xDD, 0xFB, 0x0F, 0x1F,
    0x3F, 0x7D, 0xFE, 0xF2, 0xF5, 0xDB, 0xF7, 0x1F, 0x3F, 0x7F, 0xFD, 0xFE, 0xF3, 0xF7, 0xDF, 0xFF,
    0x51, 0xFF, 0x8F, 0xFA, 0x7F, 0x24, 0xFB, 0x1F, 0x00, 0x12, 0x83, 0x98, 0x57, 0x20, 0x04, 0x00,
    0x00,
};
// image 2: 1056 bytes when inflated
const uint8_t image_2[] = {
    0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xF3, 0x76, 0x0D, 0x0E, 0x09, 0x72,
    0xF5, 0x51, 0x08, 0x09, 0x72, 0x74, 0x76, 0x55, 0x70, 0xF6, 0xF7, 0x73, 0xF3, 0x74, 0x57, 0x30,
    0x62, 0x40, 0x00, 0x26, 0x16, 0x36, 0x0E, 0x2E, 0x1E, 0x3E, 0x01, 0x21, 0x11, 0x31, 0x09, 0x29,
    0x19, 0x39, 0x05, 0x25, 0x15, 0x35, 0x0D, 0x2D, 0x1D, 0x3D, 0x03, 0x23, 0x13, 0x33, 0x0B, 0x2B,
    0x1B, 0x3B, 0x07, 0x27, 0x17, 0x37, 0x0F, 0x2F, 0x1F, 0xBF, 0x80, 0xA0, 0x90, 0xB0, 0x88, 0xA8,
    0x98, 0xB8, 0x84, 0xA4, 0x94, 0xB4, 0x8C, 0xAC, 0x9C, 0xBC, 0x82, 0xA2, 0x92, 0xB2, 0x8A, 0xAA,
    0x9A, 0xBA, 0x86, 0xA6, 0x96, 0xB6, 0x8E, 0xAE, 0x9E, 0xBE, 0x09, 0x93, 0xA6, 0x4C, 0x9B, 0x31,
    0x6B, 0xCE, 0xBC, 0x05, 0x8B, 0x96, 0x2C, 0x5B, 0xB1, 0x6A, 0xCD, 0xBA, 0x0D, 0x9B, 0xB6, 0x6C,
    0xDB, 0xB1, 0x6B, 0xCF, 0xBE, 0x03, 0x87, 0x8E, 0x1C, 0x3B, 0x71, 0xEA, 0xCC, 0xB9, 0x0B, 0x97,
    0xAE, 0x5C, 0xBB, 0x71, 0xEB, 0xCE, 0xBD, 0x07, 0x8F, 0x9E, 0x3C, 0x7B, 0xF1, 0xEA, 0xCD, 0xBB,
    0x0F, 0x9F, 0xBE, 0x7C, 0xFB, 0xF1, 0xEB, 0xCF, 0xBF, 0x51, 0xFB, 0x47, 0xED, 0x1F, 0xB5, 0x7F,
    0xE0, 0xEC, 0x07, 0x00, 0xF3, 0x2A, 0x2F, 0xA2, 0x20, 0x04, 0x00, 0x00,
};
// image 3: 1056 bytes when inflated
const uint8_t image_3[] = {
    0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xF3, 0x76, 0x0D, 0x0E, 0x09, 0x72,
    0xF5, 0x51, 0x08, 0x09, 0x72, 0x74, 0x76, 0x55, 0x70, 0xF6, 0xF7, 0x73, 0xF3, 0x74, 0x57, 0x30,
    0x66, 0x40, 0x00, 0x66, 0x36, 0x4E, 0x1E, 0x7E, 0x21, 0x51, 0x09, 0x69, 0x39, 0x45, 0x15, 0x75,
    0x2D, 0x5D, 0x03, 0x63, 0x33, 0x4B, 0x1B, 0x7B, 0x27, 0x57, 0x0F, 0x6F, 0xBF, 0xC0, 0x90, 0xF0,
    0xA8, 0xD8, 0x84, 0xE4, 0xB4, 0xCC, 0x9C, 0xFC, 0xA2, 0xD2, 0x8A, 0xEA, 0xBA, 0xC6, 0x96, 0xF6,
    0xAE, 0xDE, 0x09, 0x93, 0xA7, 0xCD, 0x9C, 0x33, 0x7F, 0xD1, 0xD2, 0x15, 0xAB, 0xD7, 0x6D, 0xDC,
    0xB2, 0x7D, 0xD7, 0xDE, 0x03, 0x87, 0x8F, 0x9D, 0x3C, 0x73, 0xFE, 0xD2, 0xD5, 0x1B, 0xB7, 0xEF,
    0x3D, 0x7C, 0xF2, 0xFC, 0xD5, 0xDB, 0x0F, 0x9F, 0xBF, 0xFD, 0xFC, 0xF3, 0x9F, 0x89, 0x95, 0x83,
    0x9B, 0x4F, 0x50, 0x44, 0x5C, 0x4A, 0x56, 0x41, 0x59, 0x4D, 0x53, 0x47, 0xDF, 0xC8, 0xD4, 0xC2,
    0xDA, 0xCE, 0xD1, 0xC5, 0xDD, 0xCB, 0x37, 0x20, 0x38, 0x2C, 0x32, 0x26, 0x3E, 0x29, 0x35, 0x23,
    0x3B, 0xAF, 0xB0, 0xA4, 0xBC, 0xAA, 0xB6, 0xA1, 0xB9, 0xAD, 0xB3, 0xA7, 0x7F, 0xD2, 0xD4, 0x19,
    0xB3, 0xE7, 0x2D, 0x5C, 0xB2, 0x7C, 0xD5, 0xDA, 0x0D, 0x9B, 0xB7, 0xED, 0xDC, 0xB3, 0xFF, 0xD0,
    0xD1, 0x13, 0xA7, 0xCF, 0x5D, 0xBC, 0x72, 0xFD, 0xD6, 0xDD, 0x07, 0x8F, 0x9F, 0xBD, 0x7C, 0xF3,
    0xFE, 0xD3, 0xD7, 0x1F, 0xBF, 0xFF, 0x31, 0xB2, 0xB0, 0x73, 0xF1, 0x0A, 0x08, 0x8B, 0x49, 0xCA,
    0xC8, 0x2B, 0xA9, 0x6A, 0x68, 0xEB, 0x19, 0x9A, 0x98, 0x5B, 0xD9, 0x3A, 0x38, 0xBB, 0x79, 0xFA,
    0xF8, 0x07, 0x85, 0x46, 0x44, 0xC7, 0x25, 0xA6, 0xA4, 0x67, 0xE5, 0x16, 0x14, 0x97, 0x55, 0xD6,
    0xD4, 0x37, 0xB5, 0x76, 0x74, 0xF7, 0x4D, 0x9C, 0x32, 0x7D, 0xD6, 0xDC, 0x05, 0x8B, 0x97, 0xAD,
    0x5C, 0xB3, 0x7E, 0xD3, 0xD6, 0x1D, 0xBB, 0xF7, 0x1D, 0x3C, 0x72, 0xFC, 0xD4, 0xD9, 0x0B, 0x97,
    0xAF, 0xDD, 0xBC, 0x73, 0xFF, 0xD1, 0xD3, 0x17, 0xAF, 0xDF, 0x7D, 0xFC, 0xF2, 0xFD, 0xD7, 0xDF,
    0x51, 0xFF, 0x8F, 0xFA, 0x7F, 0x24, 0xFB, 0x1F, 0x00, 0x57, 0xE8, 0x1A, 0x17, 0x20, 0x04, 0x00,
    0x00,
};
// image 4: 1056 bytes when inflated
const uint8_t image_4[] = {
    0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xF3, 0x76, 0x0D, 0x0E, 0x09, 0x72,
    0xF5, 0x51, 0x08, 0x09, 0x72, 0x74, 0x76, 0x55, 0x70, 0xF6, 0xF7, 0x73, 0xF3, 0x74, 0x57, 0x30,
    0x61, 0x40, 0x00, 0x16, 0x0E, 0x1E, 0x01, 0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x03, 0x13,
    0x0B, 0x1B, 0x07, 0x17, 0x0F, 0x9F, 0x80, 0x90, 0x88, 0x98, 0x84, 0x94, 0x8C, 0x9C, 0x82, 0x92,
    0x8A, 0x9A, 0x86, 0x96, 0x8E, 0x9E, 0x09, 0x53, 0x66, 0xCC, 0x59, 0xB0, 0x64, 0xC5, 0x9A, 0x0D,
    0x5B, 0x76, 0xEC, 0x39, 0x70, 0xE4, 0xC4, 0x99, 0x0B, 0x57, 0x6E, 0xDC, 0x79, 0xF0, 0xE4, 0xC5,
    0x9B, 0x0F, 0x5F, 0x7E, 0xFC, 0x19, 0xD5, 0x3F, 0xAA, 0x7F, 0x54, 0xFF, 0xD0, 0xD5, 0x0F, 0x00,
    0x18, 0xDB, 0x2D, 0x79, 0x20, 0x04, 0x00, 0x00,
};
// image 5: 1056 bytes when inflated
const uint8_t image_5[] = {
    0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xF3, 0x76, 0x0D, 0x0E, 0x09, 0x72,
    0xF5, 0x51, 0x08, 0x09, 0x72, 0x74, 0x76, 0x55, 0x70, 0xF6, 0xF7, 0x73, 0xF3, 0x74, 0x57, 0x30,
    0x65, 0x40, 0x00, 0x56, 0x2E, 0x7E, 0x11, 0x49, 0x39, 0x65, 0x0D, 0x5D, 0x23, 0x73, 0x1B, 0x47,
    0x37, 0xEF, 0x80, 0xD0, 0xA8, 0xF8, 0x94, 0xCC, 0xBC, 0xE2, 0x8A, 0xDA, 0xA6, 0xF6, 0x9E, 0x89,
    0xD3, 0x66, 0x2F, 0x58, 0xBA, 0x6A, 0xFD, 0x96, 0x9D, 0xFB, 0x0E, 0x9F, 0x38, 0x7B, 0xE9, 0xFA,
    0x9D, 0x87, 0xCF, 0x5E, 0x7F, 0xF8, 0xFA, 0xEB, 0x3F, 0x0B, 0x27, 0x9F, 0xB0, 0x84, 0xAC, 0x92,
    0xBA, 0x8E, 0xA1, 0x99, 0xB5, 0x83, 0xAB, 0x97, 0x7F, 0x48, 0x64, 0x5C, 0x72, 0x46, 0x6E, 0x51,
    0x79, 0x4D, 0x63, 0x5B, 0xF7, 0x84, 0xA9, 0xB3, 0xE6, 0x2F, 0x59, 0xB9, 0x6E, 0xF3, 0x8E, 0xBD,
    0x87, 0x8E, 0x9F, 0xB9, 0x78, 0xED, 0xF6, 0x83, 0xA7, 0xAF, 0xDE, 0x7F, 0xF9, 0xF9, 0x8F, 0x99,
    0x83, 0x57, 0x48, 0x5C, 0x46, 0x51, 0x4D, 0xDB, 0xC0, 0xD4, 0xCA, 0xDE, 0xC5, 0xD3, 0x2F, 0x38,
    0x22, 0x36, 0x29, 0x3D, 0xA7, 0xB0, 0xAC, 0xBA, 0xA1, 0xB5, 0xAB, 0x7F, 0xCA, 0xCC, 0x79, 0x8B,
    0x57, 0xAC, 0xDD, 0xB4, 0x7D, 0xCF, 0xC1, 0x63, 0xA7, 0x2F, 0x5C, 0xBD, 0x75, 0xFF, 0xC9, 0xCB,
    0x77, 0x9F, 0x7F, 0xFC, 0x65, 0x62, 0xE7, 0x11, 0x14, 0x93, 0x56, 0x50, 0xD5, 0xD2, 0x37, 0xB1,
    0xB4, 0x73, 0xF6, 0xF0, 0x0D, 0x0A, 0x8F, 0x49, 0x4C, 0xCB, 0x2E, 0x28, 0xAD, 0xAA, 0x6F, 0xE9,
    0xEC, 0x9B, 0x3C, 0x63, 0xEE, 0xA2, 0xE5, 0x6B, 0x36, 0x6E, 0xDB, 0x7D, 0xE0, 0xE8, 0xA9, 0xF3,
    0x57, 0x6E, 0xDE, 0x7B, 0xFC, 0xE2, 0xED, 0xA7, 0xEF, 0x7F, 0x18, 0xD9, 0xB8, 0x05, 0x44, 0xA5,
    0xE4, 0x55, 0x34, 0xF5, 0x8C, 0x2D, 0x6C, 0x9D, 0xDC, 0x7D, 0x02, 0xC3, 0xA2, 0x13, 0x52, 0xB3,
    0xF2, 0x4B, 0x2A, 0xEB, 0x9A, 0x3B, 0x7A, 0x27, 0x4D, 0x9F, 0xB3, 0x70, 0xD9, 0xEA, 0x0D, 0x5B,
    0x77, 0xED, 0x3F, 0x72, 0xF2, 0xDC, 0xE5, 0x1B, 0x77, 0x1F, 0x3D, 0x7F, 0xF3, 0xF1, 0xDB, 0xEF,
    0x51, 0xFF, 0x8F, 0xFA, 0x7F, 0x24, 0xFB, 0x1F, 0x00, 0x04, 0xC2, 0xAD, 0x2F, 0x20, 0x04, 0x00,
    0x00,
};

// Hands the text to the host's message callback with the host's own context pointer. Without a
// callback the text is dropped, so callers need no check of their own.
void show(anahw_state& a, int level, const char* text) {
    if (a.host.message) a.host.message(a.host.context, level, text);
}

// A core count of zero is treated as one core too.
bool one_core(const anahw_state& a) { return a.env.cores <= 1; }

// Works out effective_depth from capacity, ratio and depth, so it has to run again after any of
// these change. An unset ratio of 0 is taken as 1. With capacity 16777216 and ratio 8 the result
// is 16777208.
void size_update(anahw_state& a) {
    // The effective depth is the capacity less one sample.
    const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
    // The subtraction is unsigned. A capacity no larger than one ratio is kept whole, so that 0
    // stays 0 and does not wrap to a huge depth.
    a.effective_depth = a.hw.capacity > ratio ? a.hw.capacity - ratio : a.hw.capacity;
    // On the plug-in modules the memory depth decides instead, whatever the ratio made of the
    // capacity: depth 65536 gives 65535 even when the capacity has been scaled to 524288.
    if (a.hw.module_b_code || a.hw.module_a_filter) a.effective_depth = a.hw.depth > 1 ? a.hw.depth - 1 : a.hw.depth;
}

}  // namespace

// Gives configuration image n, counted from 1, still compressed; trace_hw_send_config_data
// inflates it. The vectors are built on the first call and live until the program ends, so the
// returned reference may be kept. A number outside 1 to 5 gives an empty vector.
const std::vector<uint8_t>& anahw_config_image(int n) {
    static const std::vector<uint8_t> images[5] = {
        {std::begin(image_1), std::end(image_1)}, {std::begin(image_2), std::end(image_2)},
        {std::begin(image_3), std::end(image_3)}, {std::begin(image_4), std::end(image_4)},
        {std::begin(image_5), std::end(image_5)},
    };
    static const std::vector<uint8_t> none;
    return n >= 1 && n <= 5 ? images[n - 1] : none;
}

// Rebuilds a.hw from its defaults, with first_init_done as the one field carried over. The
// simulator and the backends are settled by flags alone, then the emulator; what remains is found
// by scanning the module slots. Each way out runs size_update, because the capacity has just been
// set.
void trace_hw_detect(anahw_state& a) {
    anahw_hardware fresh;
    fresh.first_init_done = a.hw.first_init_done;
    a.hw = fresh;
    const uint32_t f = a.env.hw_flags;
    // The emulator still counts as having a module path, although it returns before the slot scan.
    // That is why later functions test ahf_emulator separately from module_path.
    a.hw.module_path = !(f & (ahf_simulator | ahf_backend_10000 | ahf_backend_200 | ahf_backend_100000));
    if (!a.hw.module_path) {
        if (f & ahf_simulator) {
            a.hw.present = true;
            a.hw.hw_kind_code = 2;
            if (a.hw.capacity == 0) a.hw.capacity = 131072;
        } else {
            a.hw.present = true;
            a.hw.capacity = 1048576;
        }
        size_update(a);
        return;
    }
    if (f & ahf_emulator) {
        a.hw.present = true;
        a.hw.capacity = 65536;
        a.hw.hw_kind_code = 1;
        size_update(a);
        return;
    }
    if (f & ahf_aux_probe) a.hw.aux_probe = true;
    // Without an identify callback the list is empty and the scan finds nothing, which leaves the
    // auxiliary probe flag as the remaining way to get hardware.
    const std::vector<uint8_t> ids = a.probe.identify ? a.probe.identify(a.probe.context) : std::vector<uint8_t>{};
    // The first 0xFF ends the scan, and at most 16 slots are looked at because the address has 16
    // select bits.
    for (size_t s = 0; s < ids.size() && s < 16 && ids[s] != 0xFF; ++s) {
        // A slot missing from the mask is passed over but keeps its number, so the addresses of
        // later slots do not shift.
        if (!(a.env.module_slot_mask & (1u << s))) continue;
        // The slot is selected by one cleared bit, counted down from the top: slot 0 gives 0x7FFF,
        // slot 3 gives 0xEFFF and slot 15 gives 0xFFFE.
        const uint32_t address = 0xFFFFu & ~(1u << (15 - s));
        const int code = ids[s];
        if (code == 18) {
            a.hw.present = true;
            a.hw.module_a_filter = true;
            a.hw.capacity = 16384;
            a.hw.depth = 65536;
            a.hw.entry_size = 5;
            a.hw.filter_size = 262144;
            a.hw.module_address[0] = address;
        } else if (code >= 19 && code <= 23) {
            // An address of 0xFFFFFFFF means no module has been recorded yet. When the first place
            // is already taken, this module makes a pair, and an entry grows from 16 to 32 bytes
            // to hold the halves of both.
            if (a.hw.module_address[0] != 0xFFFFFFFF) {
                a.hw.module_pair = 2;
                a.hw.entry_size = 32;
                a.hw.module_address[1] = address;
            } else {
                a.hw.entry_size = 16;
                a.hw.module_address[0] = address;
            }
            a.hw.present = true;
            a.hw.module_b_code = code;
            a.hw.jam_reload_allowed = true;
            // Codes 19 and 20 have 65536 entries, 21 has 131072, 22 has 262144 and 23 has 524288.
            // trace_hw_reload_config later turns this depth into two control bits.
            a.hw.depth = code <= 20 ? 65536 : code == 21 ? 131072 : code == 22 ? 262144 : 524288;
            a.hw.capacity = a.hw.depth;
            a.hw.record_format_code = 7;
            a.hw.width_code = 3;
        } else if (code == 82) {
            a.hw.logic_probe_module = true;
            a.hw.logic_probe_address = address;
        } else if (code == 80) {
            a.hw.sx_module = true;
        } else if (code == 37) {
            // This code counts as a second core's module when it sits at another address than the
            // core module already known, no second one has been recorded and the target has
            // several cores. It then switches on the auxiliary probe, which the block after the
            // loop sets up.
            if (address != a.env.core_module_address && a.hw.second_core_address == 0xFFFFFFFF && a.env.cores > 1) {
                a.hw.aux_probe = true;
                a.hw.multicore_trace = true;
                a.hw.second_core_address = address;
            }
        }
    }
    // This waits until the scan is over, because the probe may have been switched on by the flag
    // or by a module found in a slot. The capacity is set before trace_aux_init so that the
    // probe's own answer can replace the default.
    if (a.hw.aux_probe) {
        a.hw.present = true;
        a.hw.capacity = 16777216;
        a.hw.jam_reload_allowed = true;
        trace_aux_init(a);
    }
    size_update(a);
}

// Asks the auxiliary probe for its logic kind, loads the matching logic and then asks for the
// capacity. A failed first request or a kind of 0 ends it early, and the default capacity set by
// trace_hw_detect stays in force.
void trace_aux_init(anahw_state& a) {
    a.aux.stream_blocks = a.env.link_stream_capacity;
    // With several cores there are no stream blocks, and trace_analyzer_init then falls back to a
    // cluster size of 4.
    if (a.env.cores > 1 || a.hw.multicore_trace) a.aux.stream_blocks = 0;
    link_request& r = anahw_request(a, aam_control);
    link_set_request_option(r, aas_fpga_kind);
    if (anahw_send(a, r, 16, 146, anc_aux) != link_result_done) {
        show(a, 1, "#emu_hwerr");
        return;
    }
    const uint8_t kind = link_data(r)[0];
    if (kind == 0) return;
    a.hw.fpga_kind = kind;
    a.hw.fpga_info = link_data(r)[1];
    // The index is computed from fpga_kind and fpga_info, so both must be stored before this call.
    const int index = trace_aux_config_index(a);
    // With several cores and no multicore trace the logic is not sent. The index is merely noted
    // as loaded, which keeps trace_hw_send_port_setup from sending it later while the index stays
    // the same.
    if (one_core(a) || a.hw.multicore_trace)
        trace_aux_load_logic(a, index);
    else
        a.hw.loaded_fpga_index = index;
    link_request& q = anahw_request(a, aam_control);
    link_set_request_option(q, aas_capacity);
    if (anahw_send(a, q, 16, 148, anc_aux) == link_result_done && link_reply_data_length(q)) {
        // A probe never holds more than the default; a larger or zero
        // answer is a damaged reply and would size the block table wrongly.
        const uint32_t c = get_u32le(link_data(q));
        if (c && c <= anahw_aux_capacity_max) {
            // aux.capacity keeps the unscaled figure. trace_hw_configure multiplies it by the
            // ratio to get hw.capacity.
            a.aux.capacity = c;
            a.hw.capacity = c;
        }
    }
}

// Chooses which logic in the firmware file suits the probe and the target family; 0 means there is
// nothing to load. It also sets timestamp_shift and reset_on_change as a side effect, so calling
// it changes state even when the result is not used.
int trace_aux_config_index(anahw_state& a) {
    const int k = a.hw.fpga_kind, i = a.hw.fpga_info;
    a.hw.reset_on_change = true;
    a.timestamp_shift = 0;
    // From info 16 upwards one logic serves every family. Shift 2 makes trace_hw_send_port_setup
    // choose resolution 5.
    if (i >= 16) {
        a.timestamp_shift = 2;
        a.hw.reset_on_change = false;
        return 8;
    }
    if (a.hw.multicore_trace) a.hw.reset_on_change = false;
    // Kind 2 gives index 4 here, or 5 with the two-pin port.
    if (a.env.family == anf_nexus) return k == 0 ? 0 : (a.env.two_pin_port ? k + 3 : k + 2);
    // Kind 2 gives index 2 here, or 4 with the two-pin port.
    if (a.env.family == anf_second) return k == 0 ? 0 : (a.env.two_pin_port ? k + 2 : k);
    // For the other families, info below 6 uses the kind as it is. From 6 to 15 the index is one
    // higher and the shift is 1, so kind 2 gives 3 and resolution 10.
    if (i < 6) return k;
    a.timestamp_shift = 1;
    return k + 1;
}

// Copies one logic image from the firmware file to the probe in pieces. Returns 1 when done or
// when index 0 asks for nothing, and 0 after showing a message. loaded_fpga_index changes at the
// very end, so after a file error the next port setup tries the load again.
int trace_aux_load_logic(anahw_state& a, int index) {
    if (index == 0) return 1;
    std::ifstream f(a.env.firmware_file, std::ios::binary);
    uint8_t header[256];
    // A file shorter than the 256-byte header is reported in the same way as one that cannot be
    // opened.
    if (!f || !f.read(reinterpret_cast<char*>(header), sizeof header)) {
        show(a, 1, "#ana_fpgafile");
        return 0;
    }
    // The header has a table of 16-byte entries from byte 96, with the offset first and the length
    // 4 bytes on. Index 1 is read at bytes 112 and 116. Index 9 is the last whose two fields fit,
    // ending at byte 248.
    const uint32_t offset = index <= 9 ? get_u32le(header + 96 + 16 * index) : 0;
    const uint32_t length = index <= 9 ? get_u32le(header + 100 + 16 * index) : 0;
    // An entry with a zero offset or length is empty, meaning the file has no logic for this
    // probe.
    if (index > 9 || offset == 0 || length == 0) {
        show(a, 1, "!!Trace FPGA code error, contact technical support");
        return 0;
    }
    f.seekg(offset);
    if (!f) {
        show(a, 1, "#ana_fpgafile");
        return 0;
    }
    // A transfer size of 0 means none is set and gives the full 16384 bytes; a larger one is cut
    // to 16384.
    const uint32_t piece_max = std::min<uint32_t>(a.env.transfer_size ? a.env.transfer_size : 16384, 16384);
    std::vector<uint8_t> piece(piece_max);
    uint32_t sent = 0;
    while (sent < length) {
        const uint32_t n = std::min(piece_max, length - sent);
        if (!f.read(reinterpret_cast<char*>(piece.data()), n)) {
            show(a, 1, "#ana_fpgafile");
            return 0;
        }
        link_request& r = anahw_request(a, aam_control);
        link_set_request_option(r, aas_logic_piece);
        // Every piece carries its position, the total length and its own size. A length of 40000
        // goes out as 16384, 16384 and 7232 bytes.
        link_set_param(r, 1, sent);
        link_set_param(r, 2, length);
        link_set_param(r, 3, n);
        std::memcpy(link_data(r), piece.data(), n);
        anahw_send(a, r, uint32_t(link_field::data) + n, 32, anc_aux);
        sent += n;
    }
    // A last request of size 0, at a position equal to the total length, marks the end of the
    // image.
    link_request& r = anahw_request(a, aam_control);
    link_set_request_option(r, aas_logic_piece);
    link_set_param(r, 1, sent);
    link_set_param(r, 2, length);
    link_set_param(r, 3, 0);
    anahw_send(a, r, uint32_t(link_field::data), 32, anc_aux);
    a.hw.loaded_fpga_index = index;
    return 1;
}

// Brings the detected hardware into its working state: chooses the source and time resolution,
// allocates the buffers, loads and tests the modules, then configures and stops the analyser. It
// relies on the fields filled by trace_hw_detect, so that must have run first.
void trace_analyzer_init(anahw_state& a) {
    a.active = a.hw.module_pair == 2 ? ana_src_b2 : a.hw.module_b_code ? ana_src_b : ana_src_a;
    // No variant has the number -1, so the next trace_hw_reload_config cannot take its shortcut
    // for a variant already loaded.
    a.hw.loaded_config_variant = -1;
    a.trigger_record = -1;
    trace_build_gray_table(a);
    // Without hardware the gray table is still built, but nothing is allocated or sent, and
    // first_init_done keeps its value.
    if (!a.hw.present) return;
    a.hw.async_link = (a.env.hw_flags & ahf_async_bits) && a.env.multi_buffering && !a.hw.multicore_trace;
    if (a.register_diag) trace_diag_register(a);
    if (!a.hw.module_path) {
        a.active = ana_src_backend;
        anahw_set_resolution(a, 1);
    } else if (a.env.hw_flags & ahf_emulator) {
        a.active = ana_src_backend;
        anahw_set_resolution(a, 20);
        a.aux.cluster_size = 8;
    } else if (a.hw.aux_probe) {
        a.active = ana_src_aux;
        anahw_set_resolution(a, 20);
        // Clusters follow the stream blocks when the link offers them. trace_aux_init sets that
        // number to 0 for several cores, which gives 4 here.
        a.aux.cluster_size = a.aux.stream_blocks ? a.aux.stream_blocks : 4;
        if (!a.aux.allocated) trace_aux_storage_alloc(a);
    } else {
        a.aux.cluster_size = 2;
        // The image has room for 127 entries beyond the depth, and loaded has one element per 128
        // entries, rounded up: a depth of 65536 gives 512. A repeated init keeps buffers that
        // already exist.
        if (a.image.empty()) {
            a.image.assign(size_t(a.hw.depth + 127) * a.hw.entry_size, 0);
            a.loaded.assign((a.hw.depth + 127) / 128, 0);
        }
        if (a.hw.module_b_code) {
            // The modules deeper than 65536 entries, codes 21 to 23, run with a time unit four
            // times finer. The unit and the resolution have to change together: 320 to 25 and 1280
            // to 100 are the same proportion.
            if (a.hw.depth > 65536) {
                a.time_unit = 320;
                anahw_set_resolution(a, 25);
            } else {
                a.time_unit = 1280;
                anahw_set_resolution(a, 100);
            }
            // Variant 0 and its setup go to the module before the self test runs on it.
            trace_hw_reload_config(a, 0);
            trace_hw_apply_setup(a);
            if (one_core(a)) {
                bool failed = trace_module_self_test(a, 0) != 0;
                // The call stands to the left of the or, so the second module is tested even when
                // the first has already failed.
                if (a.hw.module_pair == 2) failed = trace_module_self_test(a, 1) != 0 || failed;
                if (failed) show(a, 1, "#met_selffail");
            }
        } else {
            anahw_set_resolution(a, 100);
            a.time_unit = 1280;
            // The index tables of this module kind are allocated once and kept over later inits.
            if (!a.selective_index_allocated) {
                a.sel_index.assign(a.hw.depth, 0);
                a.sel_next.assign(size_t(a.hw.depth) + 1, 0);
                a.selective_index_allocated = true;
            }
            // The memory test runs under variant 2, which for this module kind is a different
            // image from the working one. The reload of variant 0 below brings the working image
            // back.
            trace_hw_reload_config(a, 2);
            if (one_core(a)) {
                // The second range, from 0x1000000, is tested only when the first has passed; one
                // failure is enough for the message.
                const bool failed = trace_memory_test(a, 0, a.hw.depth, 1, 0) != 0 ||
                                    trace_memory_test(a, 0x1000000, 65536, 1, 0) != 0;
                if (failed) show(a, 1, "#met_selffail");
            }
        }
        // This replaces the memory test image on the one module kind. On the other it returns at
        // once as long as variant 0 is still recorded as loaded.
        trace_hw_reload_config(a, 0);
        trace_hw_apply_setup(a);
        trace_hw_configure(a);
        trace_filter_download(a);
        trace_hw_send_trigger(a);
        trace_aux_send_trigger(a);
    }
    // This runs for all hardware kinds; on the module path it is the second call, after the filter
    // and triggers have been sent.
    trace_hw_configure(a);
    if ((a.env.hw_flags & ahf_backend_100000) || a.env.cores > 1)
        trace_analyzer_disable(a);
    else
        trace_analyzer_abort(a);
    // Probe interface kinds 1 to 5 work with half the cluster size, so 8 becomes 4 and 4 becomes
    // 2. A size of 1 is left alone, as halving would make it 0.
    if (a.env.probe_interface_kind >= 1 && a.env.probe_interface_kind <= 5 && a.aux.cluster_size > 1)
        a.aux.cluster_size /= 2;
    // trace_hw_detect carries this flag over when it rebuilds a.hw.
    a.hw.first_init_done = true;
}

// Derives the decoding and setup fields from the processor family and the adapter code. The code
// must be read before the call, and the capacity has to be computed after it, since the ratio is
// decided here. It can also change the user's trace kind and the active source. The fields are
// reset first so that nothing is left from an earlier adapter.
void trace_hw_select_variant(anahw_state& a) {
    anahw_hardware& h = a.hw;
    h.configuration_name = 0;
    h.ratio = 1;
    h.trigger_scan = false;
    h.flow_variant = false;
    h.alt_decode = false;
    h.setup_variant = 0;
    h.setup_kind = 0;
    h.port_class = 0;
    const int ad = h.adapter_code;
    switch (a.env.family) {
    case anf_nexus:
        // Each entry counts eight times in the capacity: depth 65536 gives 524288. The wide port
        // below raises this to 16.
        h.ratio = 8;
        h.record_format_code = 5;
        h.width_code = 1;
        a.settings.trace_kind = ank_flowtrace;
        h.port_class = 1;
        h.configuration_name = 1;
        // These two adapters replace the narrow format and width set just above with the wider
        // ones.
        if (ad == 52 || ad == 53) {
            h.port_class = 2;
            if (a.env.wide_port) {
                h.port_class = 3;
                h.ratio = 16;
            }
            h.record_format_code = 7;
            h.width_code = 3;
            a.threshold_kind = 1;
        }
        break;
    case anf_second:
        h.width_code = 3;
        h.record_format_code = 7;
        if (ad == 256) {
            h.setup_kind = 3;
        } else {
            h.flow_variant = true;
            h.setup_variant = 1;
            // Bus trace is not kept for this adapter choice; a setting of that kind is turned into
            // flow trace, and other kinds stay as the user set them.
            if (a.settings.trace_kind == ank_bustrace) a.settings.trace_kind = ank_flowtrace;
        }
        break;
    case anf_c:
    case anf_d:
        h.width_code = 3;
        h.record_format_code = 7;
        if (ad == 17 || ad == 19 || ad == 18) {
            h.configuration_name = 4;
            h.width_code = 7;
            h.record_format_code = 15;
            // Variant 3 matters later: trace_hw_send_port_setup sends a different port byte for
            // it.
            h.setup_variant = ad == 18 ? 3 : 2;
        } else if (ad == 34 || ad == 48 || ad == 51 || ad == 85 || ad == 86) {
            h.configuration_name = 4;
            h.width_code = 7;
            h.record_format_code = 15;
            h.alt_decode = true;
            h.setup_variant = 2;
        } else if (ad == 256) {
            h.setup_kind = 3;
        } else {
            h.configuration_name = 4;
            h.flow_variant = true;
            h.setup_variant = 1;
        }
        // The doubled clock changes the ratio for these two families and for no other in this
        // function.
        if (a.settings.clockx2) h.ratio = 2;
        if (a.settings.trace_kind == ank_bustrace) a.settings.trace_kind = ank_flowtrace;
        break;
    default:
        h.width_code = 7;
        h.record_format_code = 15;
        h.trigger_scan = true;
        h.setup_kind = 0;
        // The remaining families record bus cycles, so the user's trace kind is overwritten
        // whatever it was.
        a.settings.trace_kind = ank_bustrace;
        if (ad == 96) {
            h.configuration_name = 2;
            if (h.module_pair == 2) a.active = ana_src_b2;
            h.setup_kind = 8;
        } else {
            h.configuration_name = 3;
            h.trigger_scan = false;
            h.flow_variant = false;  // the neutral decoder of this build reads bus cycles, not flow
            if (h.module_b_code) a.active = ana_src_b;
        }
        break;
    }
    // The shift is the base-two logarithm of the ratio, so ratio 8 gives 3 and 16 gives 4. A ratio
    // added above needs its own case here, because an unlisted one falls to 0.
    h.sample_shift = h.ratio == 2 ? 1 : h.ratio == 4 ? 2 : h.ratio == 8 ? 3 : h.ratio == 16 ? 4 : 0;
}

// Reads the adapter code, lets trace_hw_select_variant derive the settings and then sizes the
// trace again. It may be called repeatedly: the capacities with a ratio are computed from an
// unscaled base and not from the previous capacity.
void trace_hw_configure(anahw_state& a) {
    anahw_hardware& h = a.hw;
    h.setup_dirty = true;
    // The code is -1 until an adapter has answered. trace_hw_select_variant then takes the branch
    // for unlisted adapters of the family.
    h.adapter_code = -1;
    if (!h.present) return;
    const uint32_t old_capacity = h.capacity;
    if (a.env.hw_flags & ahf_emulator) {
        h.ratio = a.settings.clockx2 ? 2 : 1;
        h.capacity = uint32_t(a.env.emulator_depth) * h.ratio;
    } else if (h.aux_probe && h.module_path) {
        // A cached code saves the request to the probe; -1 means there is none.
        h.adapter_code = a.env.cached_adapter_code;
        if (h.adapter_code == -1) {
            link_request& r = anahw_request(a, aam_control);
            link_set_request_option(r, aas_adapter);
            if (anahw_send(a, r, 32, 146, anc_aux) == link_result_done)
                h.adapter_code = link_data(r)[0];
            else
                show(a, 1, "#emu_hwerr");
        }
        a.aux.compression_mode = 2;
        trace_hw_select_variant(a);
        // The base is aux.capacity, so a second call does not multiply the ratio in twice.
        h.capacity = a.aux.capacity * h.ratio;
    } else if (h.module_b_code && h.module_path) {
        link_request& r = anahw_request(a, amr_adapter);
        anahw_send(a, r, 16, 16, anc_module);
        h.adapter_code = link_data(r)[0];
        a.active = h.module_pair == 2 ? ana_src_b2 : ana_src_b;
        trace_hw_select_variant(a);
        h.capacity = h.depth * h.ratio;
        // Width codes 1, 3 and 7 become 1, 2 and 3, sent as two control bits. Code 7 sets both
        // bits, code 3 sets bit 1 alone and code 1 sets bit 0 alone.
        const uint32_t wc = h.width_code == 1 ? 1 : h.width_code == 3 ? 2 : h.width_code == 7 ? 3 : 0;
        trace_hw_control_bit(a, 0, wc & 1);
        trace_hw_control_bit(a, 1, (wc >> 1) & 1);
    } else if (a.env.hw_flags & ahf_simulator) {
        if (h.capacity == 0) h.capacity = 131072;
    }
    if (h.capacity != old_capacity) size_update(a);
    size_update(a);
    trace_filter_alloc(a);
    // The first match wins, so the order matters: the flags come before the detected hardware, and
    // a pair must be tested before a single module because module_b_code is set for both. The
    // values 1 and 2 agree with those set by trace_hw_detect.
    h.hw_kind_code = (a.env.hw_flags & ahf_bus_analyser) ? 0
                     : (a.env.hw_flags & ahf_emulator)   ? 1
                     : (a.env.hw_flags & ahf_simulator)  ? 2
                     : h.aux_probe                       ? 7
                     : h.module_pair == 2                ? 5
                     : h.module_b_code                   ? 4
                                                         : 3;
    if (!anahw_is_disabled(a.state)) trace_analyzer_abort(a);
}

// Sends the current settings to the hardware. The sample offsets are updated first, even with no
// hardware present. Backends and the emulator have nothing to receive, and the auxiliary probe
// takes the port setup in place of the control bits.
void trace_hw_apply_setup(anahw_state& a) {
    trace_sample_offsets_update(a);
    if (!a.hw.present) return;
    if (!a.hw.module_path) return;
    if (a.env.hw_flags & ahf_emulator) return;
    if (a.hw.aux_probe) {
        trace_hw_send_port_setup(a);
        return;
    }
    // Memory diagnostics work under variant 2, so the control bits and the recording setup are
    // left out while they are on.
    if (a.diag.memory_access) {
        trace_hw_reload_config(a, 2);
        return;
    }
    trace_hw_control_bit(a, 9, a.env.trace_bus[0] ? 1 : 0);
    trace_hw_control_bit(a, 10, a.env.trace_bus[1] ? 1 : 0);
    trace_hw_control_bit(a, 2, a.env.trace_bus[2] ? 1 : 0);
    // Control bit 5 is clear in fifo mode and set in every other mode.
    trace_hw_control_bit(a, 5, a.settings.mode != anm_fifo ? 1 : 0);
    if (a.hw.module_b_code) {
        trace_hw_send_setup(a, 0);
    } else if (a.hw.module_a_filter) {
        link_request& r = anahw_request(a, amr_start_a);
        link_set_param(r, 1, 0);
        link_set_param(r, 2, 1);
        link_set_param(r, 3, 1);
        anahw_send(a, r, 28, 28, anc_module);
        a.filter_changed = false;
    }
}

// Inflates a configuration image and sends it in pieces of up to 4096 bytes, followed by an empty
// piece. An image of 1056 bytes goes out as one piece at offset 0 and an empty one at offset 1056.
// The inflated data has to fit the 262144-byte buffer.
void trace_hw_send_config_data(anahw_state& a, const uint8_t* data, size_t length) {
    std::vector<uint8_t> plain(262144);
    const size_t n = inflate_mem(data, length, plain.data(), plain.size());
    bool failed = false;
    auto piece = [&](uint32_t offset, uint32_t len) {
        // Both modules of a pair get the same piece before the next one is sent. A failure is
        // noted and the sending goes on, so the user sees one message at the end instead of one
        // for each piece.
        for (int m = 0; m < (a.hw.module_pair == 2 ? 2 : 1); ++m) {
            link_request& r = anahw_request(a, amr_config);
            link_set_param(r, 1, offset);
            link_set_param(r, 3, len);
            if (len) std::memcpy(link_data(r), plain.data() + offset, len);
            if (anahw_send(a, r, uint32_t(link_field::data) + len, 16, m) != link_result_done) failed = true;
        }
    };
    for (size_t off = 0; off < n; off += 4096) piece(uint32_t(off), uint32_t(std::min<size_t>(4096, n - off)));
    // The piece of length 0 at the total size marks the end of the data.
    piece(uint32_t(n), 0);
    if (failed) show(a, 1, "#met_hwerr");
}

// Loads a configuration variant into the module unless it is already there, then clears the filter
// and marks the setup as due, since the freshly configured module has lost its earlier settings.
// Hardware without a plug-in module is left untouched.
void trace_hw_reload_config(anahw_state& a, int variant) {
    if (!a.hw.module_path || !(a.hw.module_b_code || a.hw.module_a_filter)) return;
    if (variant == a.hw.loaded_config_variant) return;
    a.hw.loaded_config_variant = variant;
    // With several cores no image is sent: the analyser is disabled and the time base is taken as
    // running. The filter below is still reset.
    if (a.env.cores > 1) {
        a.time_base_running = true;
        trace_analyzer_disable(a);
    } else {
        int image;
        // The variant picks the image on module A alone: 4 for variant 2, otherwise 5. On module B
        // the code decides, 19 giving image 1, 20 giving image 3 and the others image 2, so
        // changing the variant there sends the same image again.
        if (a.hw.module_a_filter && !a.hw.module_b_code)
            image = variant == 2 ? 4 : 5;
        else
            image = a.hw.module_b_code == 19 ? 1 : a.hw.module_b_code == 20 ? 3 : 2;
        const std::vector<uint8_t>& img = anahw_config_image(image);
        trace_hw_send_config_data(a, img.data(), img.size());
        if (!a.hw.module_b_code) {
            trace_hw_set_clock(a, 50000000);
            trace_hw_control_bit(a, 9, 0);
        }
        // Writing 0 first makes sure that the 1 is a real edge, whatever level the bit had before.
        // Bit 15 ends low, while bit 3 is treated likewise but stays high.
        trace_hw_control_bit(a, 15, 0);
        trace_hw_control_bit(a, 15, 1);
        trace_hw_control_bit(a, 15, 0);
        trace_hw_control_bit(a, 13, 0);
        trace_hw_control_bit(a, 3, 0);
        trace_hw_control_bit(a, 3, 1);
        a.time_base_running = false;
        if (a.hw.module_b_code) {
            // The depth goes out as a two-bit class in control bits 6 and 8. Depths 65536, 131072
            // and 262144 give 0, 1 and 2; 524288 gives 4, which does not fit two bits and is sent
            // as 3.
            uint32_t cls = a.hw.depth / 131072;
            if (cls == 4) cls = 3;
            trace_hw_control_bit(a, 6, cls & 1);
            trace_hw_control_bit(a, 8, (cls >> 1) & 1);
        }
        trace_hw_control_bit(a, 15, 0);
        if (variant == 0) trace_analyzer_abort(a);
    }
    if (!a.filter.empty()) {
        // The first half of the filter is filled with 0 and the second half with 0xFF, so the two
        // halves must stay of equal size.
        const size_t half = a.filter.size() / 2;
        std::fill(a.filter.begin(), a.filter.begin() + long(half), 0);
        std::fill(a.filter.begin() + long(half), a.filter.end(), 0xFF);
    }
    a.hw.setup_dirty = true;
    a.filter_in_use = false;
}

// Sends the clock frequency as a count of 2500000 steps, with two further bytes chosen by
// frequency band. 50000000 gives a count of 20 and the bytes 0x44 and 0xBD. The count has seven
// bits, so it holds up to 127 steps.
void trace_hw_set_clock(anahw_state& a, uint32_t f) {
    link_request& r = anahw_request(a, amr_clock);
    link_set_byte(r, 16, uint8_t((f / 2500000) & 0x7F));
    uint8_t b17, b18;
    // The limits belong to the lower band: exactly 30000000 still takes the last pair.
    if (f > 90000000) {
        b17 = 0x50, b18 = 0xB9;
    } else if (f > 60000000) {
        b17 = 0x48, b18 = 0xBA;
    } else if (f > 30000000) {
        b17 = 0x44, b18 = 0xBD;
    } else {
        b17 = 0x42, b18 = 0xBF;
    }
    link_set_byte(r, 17, b17);
    link_set_byte(r, 18, b18);
    anahw_send(a, r, 20, 20, anc_module);
}

// Returns the first data byte of the status reply. Module B is asked before the auxiliary probe
// when both are present. Other hardware is not asked and gives 0.
int trace_hw_status(anahw_state& a) {
    if (a.hw.module_b_code) {
        link_request& r = anahw_request(a, amr_status);
        anahw_send(a, r, 16, 16, anc_module);
        return link_data(r)[0];
    }
    if (a.hw.aux_probe) {
        link_request& r = anahw_request(a, aam_control);
        link_set_request_option(r, aas_status);
        anahw_send(a, r, 16, 16, anc_aux);
        return link_data(r)[0];
    }
    return 0;
}

std::string trace_hw_version_line(const anahw_state& a) {
    const int c = a.hw.adapter_code;
    const char* name = c == 17    ? "bus trace adapter S"
                       : c == 18  ? "bus trace adapter C"
                       : c == 19  ? "bus trace adapter SX"
                       : (c == 34 || c == 48 || c == 51 || c == 85 || c == 86) ? "bus trace adapter M"
                       : (c == 52 || c == 53) ? "Nexus trace adapter"
                       : c == 256 ? "Nexus port adapter"
                       : c == 96  ? "bus trace adapter pair"
                                  : "trace adapter";
    char code[16];
    // The mask keeps the code to four digits, which fits the buffer. An adapter that has not been
    // read, -1, shows as ffff and 256 as 100.
    std::snprintf(code, sizeof code, " (%02x)", unsigned(c) & 0xFFFF);
    return std::string(name) + code;
}

// Sends the port setup to the auxiliary probe, first changing its logic when the present family
// and port need another one. If that load fails the setup is not sent, as it would reach the wrong
// logic.
void trace_hw_send_port_setup(anahw_state& a) {
    if (!a.hw.aux_probe) return;
    const int index = trace_aux_config_index(a);
    if (index != 0 && index != a.hw.loaded_fpga_index) {
        if (!trace_aux_load_logic(a, index)) return;
        // Samples taken with the previous logic are dropped.
        trace_sample_reset(a);
    }
    // The shift was set by trace_aux_config_index above, so the order of the two matters. Shifts
    // 0, 1 and 2 give resolutions 20, 10 and 5.
    anahw_set_resolution(a, a.timestamp_shift == 2 ? 5 : a.timestamp_shift == 1 ? 10 : 20);
    link_request& r = anahw_request(a, aam_control);
    link_set_request_option(r, aas_port_setup);
    uint8_t* p = link_data(r);
    // The setup list follows a four-byte head: its length in the first two bytes, low byte first,
    // then a zero and the port byte. The length counts the list alone, while the size sent also
    // includes the head.
    p[2] = 0;
    p[3] = a.hw.setup_variant == 3 ? 2 : a.hw.port_class >= 2 ? 4 : 0;
    const size_t n = trace_setup_list(a, p + 4);
    put_u16le(p, uint16_t(n));
    anahw_send(a, r, uint32_t(link_field::data + n + 4), 16, anc_aux);
}

}  // namespace ksx

namespace ksx {

namespace {

// Sends a prepared request to the auxiliary probe and reports a failure once, to the host's error
// handler if it has one and otherwise as a message. The result code is returned either way, so
// callers need not report it again.
int finish(anahw_state& a, link_request& r, uint32_t send, uint32_t accept) {
    const uint8_t result = anahw_send(a, r, send, accept, anc_aux);
    if (result == link_result_done) return result;
    if (a.host.emulator_error)
        a.host.emulator_error(a.host.context, result);
    else
        show(a, 1, "#emu_hwerr");
    return result;
}

}  // namespace

void trace_hw_strobe_on(anahw_state& a) { trace_hw_control_bit(a, 12, 1); }

int trace_aux_logic_start(anahw_state& a) {
    link_request& r = anahw_request(a, aam_control);
    link_set_request_option(r, aas_logic_start);
    return finish(a, r, 16, 16);
}

// Sends one record, with the flag choosing between two request options. A record larger than the
// request's data area is not sent and gives 0 without a message.
int trace_aux_send_block(anahw_state& a, const uint8_t* record, uint32_t length, bool flag) {
    if (length > link_request_data_size) return 0;
    link_request& r = anahw_request(a, aam_control);
    link_set_request_option(r, flag ? aas_block_flag : aas_block);
    std::memcpy(link_data(r), record, length);
    return finish(a, r, uint32_t(link_field::data) + length, 32);
}

// Sends a table of exactly 4096 bytes, all of which are read from the caller's array. The size
// sent, 4240, is the table plus the 144 bytes in front of it, so the two numbers must change
// together.
int trace_aux_send_table(anahw_state& a, const uint8_t table[4096], uint8_t subcode) {
    link_request& r = anahw_request(a, aam_table);
    link_set_request_option(r, subcode);
    link_set_param(r, 1, 0);
    link_set_param(r, 2, 0);
    link_set_param(r, 3, 4096);
    std::memcpy(link_data(r), table, 4096);
    return finish(a, r, 4240, 32);
}

// Packs 14 values into 33 bytes: three single bytes, one byte left unwritten, six 32-bit values
// with the low byte first from byte 4, and five single bytes from byte 28. The values sent as
// bytes keep their low eight bits. The size 177 is these 33 bytes plus 144 in front.
int trace_aux_send_params(anahw_state& a, const uint32_t v[14]) {
    link_request& r = anahw_request(a, aam_params);
    uint8_t* p = link_data(r);
    p[0] = uint8_t(v[0]);
    p[1] = uint8_t(v[1]);
    p[2] = uint8_t(v[2]);
    for (int i = 0; i < 6; ++i) put_u32le(p + 4 + 4 * i, v[3 + i]);
    for (int i = 0; i < 5; ++i) p[28 + i] = uint8_t(v[9 + i]);
    return finish(a, r, 177, 32);
}

}  // namespace ksx
