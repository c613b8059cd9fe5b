// Messages that end the process, warnings, and the flushing of every output stream.
#include "config/config.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Prints messages on stderr and ends the process through vedo_exit, which first calls the hook
// stored here when one is set. Printing a warning and flushing the streams return to the caller.
void (*gv_exit_hook)(int status) = nullptr;

void vedo_exit(int status) {
    // The hook runs ahead of std::exit, so before atexit handlers and static destructors.
    if (gv_exit_hook) gv_exit_hook(status);
    std::exit(status);
}

void alloc_failed(const char* var, const char* func) {
    std::fprintf(stderr, "* Allocation Error :\"%s\", function \"%s()\"\n", var, func);
    vedo_exit(1);
}

void print_warning(const char* text) {
    std::fprintf(stderr, "* Warning : \"%s\"", text);
    std::fprintf(stderr, " \n");
}

void fatal_error(int status, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    vedo_exit(status);
}

void thread_creation_failed() {
    std::fprintf(stderr, "ERROR :  cant create thread\n");
    std::fprintf(stderr, "please use mono-threaded vedo\n");
    vedo_exit(1);
}

void flush_all_streams() {
    std::fflush(stderr);
    std::fflush(result_stream());
}
