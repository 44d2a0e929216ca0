/* A library without SIMUL_Interface (or any other entry the loaders use). */
int no_entry_here(void) { return 1; }
