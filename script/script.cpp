// The track script host on duktape's embedding interface.
#include "script/script.h"

#include <duktape.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "files/datafile.h"
#include "script/qz.h"

const long long SCRIPT_MEMORY_CAP = 64ll << 20;

// One loaded track's script (lives from load_track_script to the reset).
struct ScriptHost {
    duk_context* ctx;
    long long used;              // engine heap bytes
    double deadline;             // thread CPU seconds; 0 = no budget running
    double budget;               // seconds of the running call's budget
    double wall_start;           // wall clock at its start
    bool timed_out;              // the running call passed its deadline
    char error[SCRIPT_ERROR_CHARS];
    char last_posted[SCRIPT_ERROR_CHARS];
    bool stopped_tic, stopped_frame, stopped_message;
};
static ScriptHost host;

static char last_message[SCRIPT_MESSAGE_MAX + 1];
static int message_count;

// The broadcast outbox (lives with the context).
struct Broadcasts {
    bool on;
    int first, count;
    char text[SCRIPT_BROADCAST_QUEUE][SCRIPT_BROADCAST_TEXT + 1];
};
static Broadcasts broadcasts;

// The budget counts the script's own processor time: on a busy machine a
// call that is merely kept waiting is not the script's fault.  The check
// runs every few dozen instructions, so it first reads the fast wall clock:
// processor time cannot have passed the deadline before wall time has.
static double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double wall_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// --- the capped allocator ------------------------------------------------------
// Each block carries its size in front so the heap's total is known; a
// request that would pass the cap is refused and the engine raises an error
// in the script.

struct BlockHead {
    size_t size;
    size_t pad;   // keeps the block 16-byte aligned
};

static bool room_for(size_t more) {
    return host.used + (long long)more + qz_pose_sequence_bytes() <= SCRIPT_MEMORY_CAP;
}

static void* script_alloc(void* udata, duk_size_t size) {
    if (!room_for(size)) return nullptr;
    BlockHead* h = (BlockHead*)qz_malloc(sizeof(BlockHead) + size);
    h->size = size;
    host.used += (long long)size;
    return h + 1;
}

static void script_free(void* udata, void* block) {
    if (!block) return;
    BlockHead* h = (BlockHead*)block - 1;
    host.used -= (long long)h->size;
    qz_free(h);
}

static void* script_realloc(void* udata, void* block, duk_size_t size) {
    if (!block) return script_alloc(udata, size);
    if (size == 0) {
        script_free(udata, block);
        return nullptr;
    }
    BlockHead* h = (BlockHead*)block - 1;
    if (size > h->size && !room_for(size - h->size)) return nullptr;
    host.used += (long long)size - (long long)h->size;
    h = (BlockHead*)qz_realloc(h, sizeof(BlockHead) + size);
    h->size = size;
    return h + 1;
}

// Every call into the engine is protected, so this is only reached by a
// fault inside the engine itself.
static void script_fatal(void* udata, const char* msg) {
    fprintf(stderr, "Script engine failure: %s\n", msg ? msg : "");
    qz_out_of_memory();
}

// The engine's execution-timeout check, run every few hundred thousand
// instructions: true once the running call passed its deadline, and from
// then on until the call has unwound (the engine keeps raising its error
// through every catch of the script).
extern "C" int script_out_of_budget(void* udata) {
    if (host.deadline == 0) return 0;
    if (host.timed_out ||
        (wall_seconds() - host.wall_start > host.budget && cpu_seconds() > host.deadline)) {
        host.timed_out = true;
        return 1;
    }
    return 0;
}

// --- errors ------------------------------------------------------------------

static void set_error(const char* text) { snprintf(host.error, sizeof host.error, "%s", text ? text : ""); }

static void post_error() {
    if (!host.error[0] || !strcmp(host.error, host.last_posted)) return;
    snprintf(host.last_posted, sizeof host.last_posted, "%s", host.error);
    show_warning("javascript error: %.900s", host.error);
}

// Takes the error value on the stack top as the error text and pops it.
static void take_error(duk_context* c) {
    set_error(duk_safe_to_string(c, -1));
    duk_pop(c);
}

// --- protected, budgeted calls -------------------------------------------------

// Runs fn inside a protected call with a budget of `ms`; a pending error is
// left in host.error.  Returns whether the call went well.
static bool run_budgeted(duk_safe_call_function fn, void* udata, int ms, const char* what) {
    duk_context* c = host.ctx;
    host.error[0] = 0;
    host.timed_out = false;
    host.budget = ms / 1000.0;
    host.wall_start = wall_seconds();
    double start = cpu_seconds();
    host.deadline = start + host.budget;
    duk_int_t rc = duk_safe_call(c, fn, udata, 0, 1);
    host.deadline = 0;
    // A call that ended by itself but took longer than its budget (a single
    // slow built-in) counts as running past it too.
    bool timed_out = host.timed_out || cpu_seconds() - start > host.budget;
    host.timed_out = false;
    if (rc == DUK_EXEC_SUCCESS && !timed_out) {
        duk_pop(c);
        return true;
    }
    if (timed_out) {
        duk_pop(c);
        char text[SCRIPT_ERROR_CHARS];
        snprintf(text, sizeof text, "%.200s ran past its %d ms budget and was stopped", what, ms);
        set_error(text);
    } else {
        take_error(c);
    }
    return false;
}

struct Source {
    const char* name;
    const char* text;
    size_t length;
};

static duk_ret_t eval_inside(duk_context* c, void* udata) {
    const Source* s = (const Source*)udata;
    duk_push_string(c, s->name);
    duk_compile_lstring_filename(c, 0, s->text, s->length);
    duk_call(c, 0);
    return 0;
}

static bool evaluate(const char* name, const char* text, size_t length) {
    Source s = {name, text, length};
    qz_set_loading(true);
    bool ok = run_budgeted(eval_inside, &s, SCRIPT_LOAD_BUDGET_MS, name);
    qz_set_loading(false);
    if (!ok) post_error();
    return ok;
}

// The global object without the engine's own introspection object, then qz.
static duk_ret_t setup_inside(duk_context* c, void* udata) {
    duk_push_global_object(c);
    duk_del_prop_string(c, -1, "Duktape");
    duk_pop(c);
    qz_register(c);
    return 0;
}

bool track_script_loaded() { return host.ctx != nullptr; }

bool load_track_script(const char* name) {
    destroy_track_script();
    char* text = file_to_string(name);
    if (!text) return false;
    size_t length = strlen(text);
    host.ctx = duk_create_heap(script_alloc, script_realloc, script_free, nullptr, script_fatal);
    if (!host.ctx) {
        qz_free(text);
        show_warning("javascript error: no room for the script of %.800s", name);
        return false;
    }
    if (!run_budgeted(setup_inside, nullptr, SCRIPT_LOAD_BUDGET_MS, "qz")) {
        post_error();
        qz_free(text);
        destroy_track_script();
        return false;
    }
    const char* prelude = qz_prelude();
    evaluate("prelude", prelude, strlen(prelude));
    evaluate(name, text, length);
    qz_free(text);
    return true;
}

void destroy_track_script() {
    if (host.ctx) duk_destroy_heap(host.ctx);
    qz_free_pose_sequences();
    memset(&host, 0, sizeof host);
    memset(&script_race, 0, sizeof script_race);
    last_message[0] = 0;
    message_count = 0;
    memset(&broadcasts, 0, sizeof broadcasts);
}

void set_script_broadcast(bool on) { broadcasts.on = on; }

void queue_script_broadcast(const char* text) {
    if (!broadcasts.on || broadcasts.count == SCRIPT_BROADCAST_QUEUE) return;
    int k = (broadcasts.first + broadcasts.count++) % SCRIPT_BROADCAST_QUEUE;
    snprintf(broadcasts.text[k], sizeof broadcasts.text[k], "%s", text ? text : "");
}

bool take_script_broadcast(char* out, int size) {
    if (!broadcasts.count) return false;
    snprintf(out, (size_t)size, "%s", broadcasts.text[broadcasts.first]);
    broadcasts.first = (broadcasts.first + 1) % SCRIPT_BROADCAST_QUEUE;
    broadcasts.count--;
    return true;
}

// --- calling a script function ---------------------------------------------------

struct Call {
    const char* name;
    int argc;
    const char* const* argv;
    double result;
    int missing;   // 1 a component is missing, 2 the last is not a function
};

static duk_ret_t call_inside(duk_context* c, void* udata) {
    Call* call = (Call*)udata;
    duk_push_undefined(c);        // this
    duk_push_global_object(c);    // the value reached so far
    const char* p = call->name;
    for (;;) {
        const char* dot = strchr(p, '.');
        size_t n = dot ? (size_t)(dot - p) : strlen(p);
        if (n > 1023 || duk_is_null_or_undefined(c, -1)) {
            call->missing = 1;
            return 0;
        }
        duk_get_prop_lstring(c, -1, p, n);
        if (duk_is_undefined(c, -1)) {
            call->missing = 1;
            return 0;
        }
        duk_remove(c, -3);        // [parent value]
        if (!dot) break;
        p = dot + 1;
    }
    if (!duk_is_function(c, -1)) {
        call->missing = 2;
        return 0;
    }
    duk_swap(c, -1, -2);          // [function this]
    for (int i = 0; i < call->argc; i++) duk_push_string(c, call->argv[i] ? call->argv[i] : "");
    duk_call_method(c, call->argc);
    call->result = duk_get_number_default(c, -1, 0);
    return 0;
}

static double call_named(const char* name, int argc, const char* const* argv, const char* what) {
    if (!host.ctx) {
        set_error("no script is loaded");
        return 0;
    }
    Call call = {name ? name : "", argc < 0 ? 0 : argc, argv, 0, 0};
    if (!run_budgeted(call_inside, &call, SCRIPT_HANDLER_BUDGET_MS, what)) return 0;
    char text[SCRIPT_ERROR_CHARS];
    if (call.missing == 1) {
        snprintf(text, sizeof text, "can't find %.800s", call.name);
        set_error(text);
        return 0;
    }
    if (call.missing == 2) {
        snprintf(text, sizeof text, "%.800s is not a function", call.name);
        set_error(text);
        return 0;
    }
    return call.result;
}

double call_script_function(const char* name, int argc, const char* const* argv) {
    return call_named(name, argc, argv, name ? name : "");
}

const char* script_error() { return host.error; }

// An entry point: the handler is stopped for the session once it runs past
// its budget, so a runaway script costs one budget, not one per call.
static void run_handler(const char* name, const char* handler, const char* argument, bool* stopped) {
    if (!host.ctx || *stopped) return;
    const char* argv[1] = {argument};
    call_named(name, 1, argv, handler);
    if (strstr(host.error, "ran past its")) *stopped = true;
    post_error();
}

void script_tic(int tic) {
    char text[16];
    snprintf(text, sizeof text, "%d", tic > 0 ? tic : 0);
    run_handler("qz.tic_handler_", "tic_handler", text, &host.stopped_tic);
}

void script_frame(int tic) {
    char text[16];
    snprintf(text, sizeof text, "%d", tic > 0 ? tic : 0);
    run_handler("qz.frame_handler_", "frame_handler", text, &host.stopped_frame);
}

void script_message(const char* text) {
    snprintf(last_message, sizeof last_message, "%s", text ? text : "");
    message_count++;
    run_handler("qz.script_message_handler_", "script_message_handler", last_message, &host.stopped_message);
}

const char* last_script_message() { return last_message; }
int script_message_count() { return message_count; }

bool script_handler_stopped(const char* handler) {
    if (!strcmp(handler, "tic_handler")) return host.stopped_tic;
    if (!strcmp(handler, "frame_handler")) return host.stopped_frame;
    if (!strcmp(handler, "script_message_handler")) return host.stopped_message;
    return false;
}

long long script_memory_used() { return host.used; }

long long script_memory_room() { return SCRIPT_MEMORY_CAP - host.used - qz_pose_sequence_bytes(); }
