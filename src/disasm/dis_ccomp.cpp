#include "disasm/dis_ccomp.h"

namespace ksx {

namespace {

int read_code(void* self, ccomp_address at, uint8_t* buffer, int length) {
    const dis_state& st = *static_cast<const dis_state*>(self);
    return st.target->read_code({at.offset, at.access_class}, buffer, length);
}

bool symbol_start(void* self, ccomp_address at, bool next, uint32_t* start) {
    const dis_state& st = *static_cast<const dis_state*>(self);
    return st.symbols->compressed_symbol_start({at.offset, at.access_class}, next, start);
}

void set_error(void* self, int code) { static_cast<const dis_state*>(self)->target->set_error(code); }

void bind(dis_state& st) { st.ccomp.services = {read_code, symbol_start, set_error, &st}; }

}  // namespace

void dis_ccomp_configure(dis_state& st, bool compression_on, int generation, uint32_t first_model) {
    bind(st);
    // A new processor may take the other variant of the same generation:
    // the model and its caches are built anew.
    st.ccomp.built_generation = -1;
    dis_alloc_tables(st.ccomp, compression_on, generation, st.vle_supported, first_model, st.vocabulary.data(),
                     st.vocabulary.size());
}

int dis_ccomp_load_vocabulary(dis_state& st, const uint8_t* image, size_t size) {
    bind(st);
    // Check the image against a scratch model first, so a refused one
    // leaves the kept vocabulary as it was.
    cmodel_record probe;
    if (cmodel_select(probe, cmodel_code_vocabulary, image, size) != 0) return 0;
    st.vocabulary.assign(image, image + size);
    if (st.ccomp.generation == 2) return ccomp_load_vocabulary(st.ccomp, image, size);
    return 1;
}

bool dis_ccomp_active(const dis_state& st, dis_address at) {
    return st.ccomp.generation != 0 && (at.access_class & dis_class_field_mask) == dis_class_compressed;
}

}  // namespace ksx
