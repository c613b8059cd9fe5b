#include "context/progress.h"

#include "context/context.h"

#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int PERCENT_WIDTH = 6;  // "  37 %"

void put_backspaces(std::FILE* out, int n) {
    for (int i = 0; i < n; ++i)
        std::fputc('\b', out);
}

// Blanks out the percentage; the cursor stays after the last dot.
void erase(progress_state& p, std::FILE* out) {
    if (p.shown < 0) return;
    for (int i = 0; i < PERCENT_WIDTH; ++i)
        std::fputc(' ', out);
    put_backspaces(out, PERCENT_WIDTH);
    p.shown = -1;
}

// Draws the percentage after the dots when it fits on the line (the last column stays free, so
// the terminal never wraps); otherwise leaves none.
void draw(progress_state& p, std::FILE* out, int percent) {
    if (p.dots + PERCENT_WIDTH >= p.columns) {
        erase(p, out);
        return;
    }
    std::fprintf(out, "%4d %%", percent);
    put_backspaces(out, PERCENT_WIDTH);
    p.shown = percent;
}

// The tasks of the search: the chunks it searches (the selected one, or all), on the strands it
// searches, each weighing its chunk's length.
void size_tasks(progress_state& p, const search_context& ctx) {
    const seq_data& first = ctx.seq[0];
    const int chunks      = first.nbchunks > 0 ? first.nbchunks : 0;
    p.share.assign(2 * static_cast<size_t>(chunks), 0.0);
    p.weight.assign(2 * static_cast<size_t>(chunks), 0.0);
    const int selected = ctx.opt.selected_chunk;
    for (int c = 0; c < chunks; ++c) {
        if (selected > 0 && c != selected - 1) continue;
        const double length = first.chunksize != nullptr ? first.chunksize[c] : 0;
        for (int strand = 0; strand < 2; ++strand) {
            if (ctx.opt.reverse != 2 && ctx.opt.reverse != strand) continue;
            p.weight[2 * static_cast<size_t>(c) + static_cast<size_t>(strand)] = length;
            p.weight_total += length;
            ++p.tasks;
        }
    }
}

int percent_done(const progress_state& p) {
    if (p.weight_total <= 0) return 0;
    double done = 0;
    for (size_t i = 0; i < p.share.size(); ++i)
        done += p.weight[i] * p.share[i];
    const int percent = static_cast<int>(std::floor(100.0 * done / p.weight_total));
    return percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

}  // namespace

void begin_progress_line(search_context& ctx) {
    progress_state& p = ctx.progress_line;
    p.enabled         = false;
    if (ctx.progress == nullptr) return;
    const int fd = fileno(ctx.progress);
    if (fd < 0 || isatty(fd) != 1) return;
    struct winsize size = {};
    p.columns           = ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    p.start             = std::chrono::steady_clock::now();
    p.last_drawn        = p.start;
    p.enabled           = true;
}

void progress_dot(search_context& ctx) {
    std::FILE* const out = ctx.progress;
    if (out == nullptr) return;
    progress_state& p = ctx.progress_line;
    if (!p.enabled) {
        std::fputc('.', out);
        std::fflush(out);
        return;
    }
    std::lock_guard<std::mutex> hold(p.lock);
    const int shown = p.shown;
    erase(p, out);
    std::fputc('.', out);
    ++p.dots;
    if (shown >= 0) draw(p, out, shown);
    std::fflush(out);
}

namespace {

// Worker w's task has reached share (0 to 1) of its walk: draws the percentage when it is due.
// Under p.lock.
void task_reached(search_context& ctx, progress_state& p, size_t task, double share) {
    if (share > p.share[task]) {
        if (share >= 1.0) ++p.tasks_finished;
        p.share[task] = share;
    }
    if (p.tasks_finished >= p.tasks) {
        // The scan is over: what follows the dots (the grouping messages of -S, the report)
        // comes right after them, as without the percentage.
        erase(p, ctx.progress);
        p.over = true;
        std::fflush(ctx.progress);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - p.start < std::chrono::milliseconds(PROGRESS_DELAY_MS) ||
        (p.shown >= 0 && now - p.last_drawn < std::chrono::milliseconds(PROGRESS_PERIOD_MS)))
        return;
    const int percent = percent_done(p);
    if (percent == p.shown) return;
    p.last_drawn = now;
    draw(p, ctx.progress, percent);
    std::fflush(ctx.progress);
}

// The task of worker w, or -1 when it takes no part in the percentage. Under p.lock.
long task_of(search_context& ctx, progress_state& p, const feature& w) {
    if (p.share.empty()) size_tasks(p, ctx);
    const size_t task = 2 * static_cast<size_t>(w.chunk1) + (w.reverse != 0 ? 1 : 0);
    if (w.chunk1 < 0 || task >= p.share.size() || p.weight[task] <= 0) return -1;
    return static_cast<long>(task);
}

}  // namespace

void report_progress(search_context& ctx, const feature& w, long long done, long long total) {
    progress_state& p = ctx.progress_line;
    if (!p.enabled || ctx.progress == nullptr || total <= 0) return;
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.over) return;
    const long task = task_of(ctx, p, w);
    if (task < 0) return;
    task_reached(ctx, p, static_cast<size_t>(task),
                 done >= total ? 1.0 : static_cast<double>(done) / total);
}

void report_walked(search_context& ctx, const feature& w, long long walked, long long total) {
    progress_state& p = ctx.progress_line;
    if (!p.enabled || ctx.progress == nullptr || total <= 0 || walked <= 0) return;
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.over) return;
    const long task = task_of(ctx, p, w);
    if (task < 0) return;
    if (p.walked.size() != p.share.size()) p.walked.assign(p.share.size(), 0);
    long long& sum = p.walked[static_cast<size_t>(task)];
    sum += walked;
    task_reached(ctx, p, static_cast<size_t>(task),
                 sum >= total ? 1.0 : static_cast<double>(sum) / total);
}

void end_progress_line(search_context& ctx) {
    progress_state& p = ctx.progress_line;
    if (!p.enabled) return;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (ctx.progress != nullptr) {
            erase(p, ctx.progress);
            std::fflush(ctx.progress);
        }
        p.over = true;
    }
    p.enabled = false;
}
