/* A peripheral model that prints what it receives: the arguments of its
 * initialisation and of the commands it answers (those whose first word
 * is "echo"), with every value array, and its exit. Its model text is
 * "echo model". */
#include <stdio.h>
#include <string.h>

#include "simul/simul_api.h"

static void print_arguments(simul_processor_record* p, const char* what, const struct simul_command_record* c) {
    SIMUL_PrintToArea(p, "%s argc=%u line='%s'", what, c->argc, c->command_line);
    for (simul_word i = 0; i < c->argc; ++i)
        SIMUL_PrintToArea(p, "%u '%s' v32=%x a32=%x i32=%x z32=%x n32=%x a64=%llx n64=%llx t64=%llx", i, c->argv[i],
                          c->value32[i], c->address32[i], c->integer32[i], c->zero32[i], c->number32[i],
                          (unsigned long long)c->address64[i], (unsigned long long)c->number64[i],
                          (unsigned long long)c->time64[i]);
}

static int on_command(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)user;
    const struct simul_command_record* c = &r->x.command;
    if (c->argc < 1 || strcmp(c->argv[0], "echo") != 0) return 0;
    print_arguments(p, "command", c);
    return 1;
}

static int on_exit(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)r;
    (void)user;
    SIMUL_PrintToArea(p, "echo model exits");
    return 0;
}

int SIMUL_Interface(simul_processor_record* p, simul_callback_record* r) {
    const struct simul_command_record* c = &r->x.command;
    snprintf(c->model_text, 256, "echo model");
    print_arguments(p, "load", c);
    SIMUL_RegisterCommandCallback(p, on_command, 0, 4);
    SIMUL_RegisterExitCallback(p, on_exit, 0);
    return 1;
}
