// Progress of a search on its progress stream (search_context::progress): the dots, and, for the
// command line's own run on a terminal, the share of the scan done, shown after the dots.
//
// The dots are written as they always were: one '.' at a time, nothing else, whatever the
// stream is. Only when the command line has turned the percentage on (begin_progress_line: the
// stream is a terminal) does a run that lasts more than PROGRESS_DELAY_MS show "  37 %" after the
// dots, redrawn at most every PROGRESS_PERIOD_MS, and erased once the scan is over. The cursor
// always goes back to just after the last dot (with backspaces, which every terminal knows), so
// the next dot lands where it would have without the percentage, and the line ends as it does
// without it.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

struct feature;
struct search_context;

constexpr int PROGRESS_DELAY_MS  = 2000;  // no percentage during the first 2 s of a run
constexpr int PROGRESS_PERIOD_MS = 250;   // at most 4 drawings a second

// The state of the percentage. `enabled` is written before the first thread starts and after
// the last has been joined; everything else only under `lock`.
struct progress_state {
    bool enabled = false;
    int columns  = 80;  // width of the terminal
    std::chrono::steady_clock::time_point start, last_drawn;
    std::mutex lock;
    // Share done of each (first-file chunk, strand) task, 2 per chunk, and the chunks' weights
    // (their lengths; 0 for a chunk outside the search or a strand not searched). Sized at the
    // first report.
    std::vector<double> share;
    std::vector<long long> walked;  // positions walked by the pieces of each task (report_walked)
    std::vector<double> weight;
    double weight_total = 0;
    int tasks = 0, tasks_finished = 0;
    int dots  = 0;      // dots written on the line so far
    int shown = -1;     // the percentage on the line, -1 when none is
    bool over = false;  // the scan is over: nothing more is drawn
};

// Turns the percentage on when ctx.progress is a terminal (the command line calls it once,
// before the search; the library and the Python module never do).
void begin_progress_line(search_context& ctx);
// One progress dot on ctx.progress (none when it is nullptr).
void progress_dot(search_context& ctx);
// Worker w has scanned `done` of the `total` positions of the second file for its current chunk
// and strand. Called where the dots are, from the strand workers' threads.
void report_progress(search_context& ctx, const feature& w, long long done, long long total);
// The same for the pieces of a walk split among threads, which run at once: one of them has
// walked `walked` more positions of the `total`.
void report_walked(search_context& ctx, const feature& w, long long walked, long long total);
// Erases the percentage if one is shown; nothing more is drawn (the search is over or failed).
void end_progress_line(search_context& ctx);
