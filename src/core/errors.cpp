/*
 * Turns failures into thrown run_error objects and warnings into text on a log. Both alloc_failed
 * forms pass their size as a double to alloc_failed_of, which words it and hands the message to
 * fail, where it is formatted and thrown. command_line_error and thread_creation_failed throw
 * directly with text of their own. The out-of-memory pair throws no run_error: one returns the
 * text, the other writes the same pieces to a stream.
 */
#include "core/errors.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void fail(int status, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The + 1 makes room for the terminating null, which lands on the one std::string keeps past
    // its end. If measuring fails, the text stays empty and the error is still thrown.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    throw run_error(status, std::move(text));
}

namespace {

// "256 MiB": bytes in the largest binary unit that leaves at least 1, one decimal below 10.
std::string human_size(double bytes) {
    static const char* const unit[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int u                           = -1;
    // 1536 is divided once and gives 1.5 KiB; 268435456 is divided twice and gives 256 MiB.
    while (bytes >= 1024 && u < 5) {
        bytes /= 1024;
        ++u;
    }
    char text[32];
    const bool whole = bytes == static_cast<double>(static_cast<long long>(bytes));
    std::snprintf(text, sizeof text, bytes < 10 && !whole ? "%.1f %s" : "%.0f %s", bytes,
                  unit[u < 0 ? 0 : u]);
    return text;
}

[[noreturn]] void alloc_failed_of(const char* var, const char* func, double bytes,
                                  const char* what) {
    // With a 64-bit size_t, count * size reaches about 3.4e38: 39 digits and the null just fit.
    char count[40];
    std::snprintf(count, sizeof count, "%.0f", bytes);
    const std::string size = bytes < 1024
                                 ? std::string(count) + " bytes"
                                 : std::string(count) + " bytes (" + human_size(bytes) + ")";
    fail(1, "* Allocation Error :\"%s\", function \"%s()\"\n  could not allocate %s for %s\n", var,
         func, size.c_str(), what);
}

}  // namespace

void alloc_failed(const char* var, const char* func, size_t bytes, const char* what) {
    alloc_failed_of(var, func, static_cast<double>(bytes), what);
}

void alloc_failed(const char* var, const char* func, size_t count, size_t size, const char* what) {
    // Multiplying as doubles keeps the product from wrapping; above 2^53 the printed count may be
    // rounded.
    alloc_failed_of(var, func, static_cast<double>(count) * static_cast<double>(size), what);
}

std::string out_of_memory_text(const char* var, const char* func, const char* doing) {
    std::string text = "* Allocation Error :\"";
    text.append(var).append("\", function \"").append(func).append("()\"\n  out of memory ");
    return text.append(doing).append("\n");
}

void print_out_of_memory(std::FILE* stream, const char* var, const char* func, const char* doing) {
    // These pieces must stay in step with out_of_memory_text, which builds the same message.
    for (const char* piece : {"* Allocation Error :\"", var, "\", function \"", func,
                              "()\"\n  out of memory ", doing, "\n"})
        std::fputs(piece, stream);
    std::fflush(stream);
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
