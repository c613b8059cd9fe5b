// Names the program's own code uses beside the library's: include/vedo/vedo.h declares none of
// them and libvedo exports none of them, so they neither clash when compiled nor when linked.
#include <vedo/vedo.h>

struct options {
    int display = 0;
};
struct run_error {};
struct search_context {};
void fail(int, const char*, ...) {}
void print_warning(std::FILE*, const char*) {}
int MAX_THREADS = 0;
options program_options;
