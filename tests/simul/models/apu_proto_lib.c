/* APU and protocol-decoder entries for the loader tests: APU_Interface
 * answers the int its description points at; PROTO_Interface answers its
 * argument word. Both keep what they got. */
#include <stdint.h>

void* apu_processor;
void* proto_context;

int APU_Interface(void* processor, void* description) {
    apu_processor = processor;
    return *(int*)description;
}

int PROTO_Interface(void* context, uint32_t argument) {
    proto_context = context;
    return (int)argument;
}
