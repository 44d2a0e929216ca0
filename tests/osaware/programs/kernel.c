/* A kernel's data as OS awareness sees it: task control blocks in a list,
   the running task, a service trace word and the task states. */
struct tcb {
    struct tcb *next;
    unsigned id;
    char name[16];
    unsigned stack_low, stack_high, sp;
};

struct tcb tcb_worker = {0, 2, "worker", 0x30000, 0x30100, 0x300f0};
struct tcb tcb_idle = {&tcb_worker, 1, "idle", 0x31000, 0x31100, 0x310c0};
struct tcb *task_list_head = &tcb_idle;
struct tcb *current_task = &tcb_worker;
unsigned service_trace = 3;
int idle_state = 1;
int worker_state = 0;

void _start(void) {
    for (;;) {
    }
}
