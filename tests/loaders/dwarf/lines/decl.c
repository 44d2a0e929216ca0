/* A unit that only declares the structure it points at. */
struct hidden;
struct hidden *handle;

int use_handle(void) {
    return handle != 0;
}
