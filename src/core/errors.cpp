/*
 * Turns failures into thrown run_error objects holding their finished text, so none of the failure
 * functions returns to its caller; warnings are only printed, and the run goes on.
 */
#include "core/errors.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void fail(int status, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // Five characters need room for six: the terminator lands on the string's own. An empty or
    // failed format leaves the text empty.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    throw run_error(status, std::move(text));
}

void alloc_failed(const char* var, const char* func) {
    fail(1, "* Allocation Error :\"%s\", function \"%s()\"\n", var, func);
}

void command_line_error(const char* before, const char* subject, const char* after) {
    std::string text = "** ERROR:\n  ";
    text.append(before).append(subject).append(after).append("\n");
    throw run_error(1, std::move(text), true);
}

void thread_creation_failed() {
    throw run_error(1, "ERROR :  cant create thread\nplease use mono-threaded vedo\n");
}

void print_warning(std::FILE* log, const char* text) {
    if (log == nullptr) return;
    std::fprintf(log, "* Warning : \"%s\"", text);
    std::fprintf(log, " \n");
}
