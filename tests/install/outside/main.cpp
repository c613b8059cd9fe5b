// Prints the alignments of a search of its arguments, one line each: the names, then the
// coordinates as -d 2 shows them; a failure prints its text and ends with its status.
#include <cstdio>
#include <vedo/vedo.h>

int main(int argc, char** argv) {
    try {
        const vedo::search_ptr s = vedo::run(vedo::parse_arguments({argv + 1, argv + argc}));
        for (const vedo::alignment& a : vedo::alignments(*s))
            std::printf("%s\t%s\t%ld\t%ld\t%ld\t%ld\n", a.query.c_str(), a.subject.c_str(),
                        a.qstart, a.qend, a.sstart, a.send);
    } catch (const vedo::error& e) {
        std::fputs(e.text.c_str(), stderr);
        return e.status;
    }
}
