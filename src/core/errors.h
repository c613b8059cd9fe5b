// Failures and warnings.
//
// Library code never ends the process: a failure is thrown as a run_error that carries the exact
// text the command line prints for it and the exit status, and the caller decides what to do
// with it. Warnings go to the log stream a caller gives (nullptr: dropped).
#pragma once

#include <cstdio>
#include <exception>
#include <string>

struct run_error : std::exception {
    int status = 1;
    std::string text;         // the whole message, line ends included, as printed on stderr
    bool with_usage = false;  // the command line follows text with the help screen

    run_error(int status_, std::string text_, bool with_usage_ = false)
        : status(status_), text(std::move(text_)), with_usage(with_usage_) {}
    const char* what() const noexcept override { return text.c_str(); }
};

// A formatted failure.
[[noreturn]] void fail(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "* Allocation Error :\"<var>\", function \"<func>()\"\n", then a line that says in words how
// much could not be allocated and for what ("  could not allocate 268435456 bytes (256 MiB) for
// <what>\n"), status 1.
[[noreturn]] void alloc_failed(const char* var, const char* func, size_t bytes, const char* what);
// The same for bytes = count * size, which may not fit in a size_t.
[[noreturn]] void alloc_failed(const char* var, const char* func, size_t count, size_t size,
                               const char* what);
#define ALLOC_CHECK(p, func, bytes, what)                                                          \
    do {                                                                                           \
        if ((p) == nullptr) alloc_failed(#p, func, bytes, what);                                   \
    } while (0)
// The text of an allocation failure caught far from where it happened (a std::bad_alloc): the
// first line in the form above, then "  out of memory <doing>\n".
std::string out_of_memory_text(const char* var, const char* func, const char* doing);
// The same written to stream without allocating (the last resort of a program's main).
void print_out_of_memory(std::FILE* stream, const char* var, const char* func, const char* doing);
// The error form of the command line: "** ERROR:\n  " + three pieces + "\n", then the help
// screen (with_usage), status 1.
[[noreturn]] void command_line_error(const char* before, const char* subject, const char* after);
// "ERROR :  cant create thread\n" "please use mono-threaded vedo\n", status 1.
[[noreturn]] void thread_creation_failed();

// "* Warning : \"<text>\"" then " \n" on log (nothing when log is nullptr).
void print_warning(std::FILE* log, const char* text);
