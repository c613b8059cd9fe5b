// The Python module `vedo`: one search on FASTA files, its alignments as records.
//
//     import vedo
//     for a in vedo.search("a.fa", "b.fa", ["-E", "1e-10"]):
//         print(a.query, a.subject, a.identity, a.evalue)
#include <optional>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <string>
#include <vector>
#include <vedo/vedo.h>

namespace py = pybind11;

namespace {

// Options that choose an output or end the run have no meaning for a search that returns its
// alignments.
bool refused_here(const std::string& a) {
    static const char* const refused[] = {"-o", "--output", "-d", "--display",
                                          "-h", "--help",   "-v", "--version"};
    for (const char* r : refused)
        if (a == r) return true;
    return a == "--format" || a.rfind("--format=", 0) == 0;
}

std::vector<vedo::alignment> search(const std::string& first,
                                    const std::optional<std::string>& second,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> line;
    for (const std::string& a : args) {
        if (refused_here(a))
            throw vedo::error(1,
                              "** ERROR:\n  \"" + a + "\" is not available in a library search\n");
        line.push_back(a);
    }
    line.push_back(first);
    if (second) line.push_back(*second);

    const vedo::search_request request = vedo::parse_arguments(line);
    // What reading the options warned of becomes a Python warning (an error where the warning
    // filters say so).
    for (const std::string& w : request.warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) != 0) throw py::error_already_set();

    py::gil_scoped_release unlocked;
    const vedo::search_ptr done = vedo::run(request, nullptr);
    return vedo::alignments(*done);
}

}  // namespace

PYBIND11_MODULE(vedo, m) {
    m.doc() = "Local similarities between DNA sequences, found with spaced seeds and banded "
              "X-drop extension.";

    static py::exception<vedo::error> error(m, "Error", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vedo::error& e) {
            std::string text = e.text;
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            error(text.c_str());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "vedo: out of memory");
        }
    });

    py::class_<vedo::alignment>(m, "Alignment",
                                "One alignment with the meaning and coordinates of -d 2.")
        .def_readonly("query", &vedo::alignment::query, "sequence of the first file")
        .def_readonly("subject", &vedo::alignment::subject, "sequence of the second file")
        .def_readonly("identity", &vedo::alignment::identity, "percent identity")
        .def_readonly("length", &vedo::alignment::length, "alignment columns")
        .def_readonly("mismatches", &vedo::alignment::mismatches)
        .def_readonly("gap_openings", &vedo::alignment::gap_openings)
        .def_readonly("qstart", &vedo::alignment::qstart, "1-based, on the first file")
        .def_readonly("qend", &vedo::alignment::qend)
        .def_readonly("sstart", &vedo::alignment::sstart,
                      "1-based, on the second file; above send on the reverse strand")
        .def_readonly("send", &vedo::alignment::send)
        .def_readonly("evalue", &vedo::alignment::evalue)
        .def_readonly("bitscore", &vedo::alignment::bitscore)
        .def_property_readonly("strand",
                               [](const vedo::alignment& a) { return std::string(1, a.strand); })
        .def_readonly("score", &vedo::alignment::score, "integer alignment score")
        .def("__repr__", [](const vedo::alignment& a) {
            return "<vedo.Alignment " + a.query + " " + std::to_string(a.qstart) + "-" +
                   std::to_string(a.qend) + " / " + a.subject + " " + std::to_string(a.sstart) +
                   "-" + std::to_string(a.send) + " " + a.strand + " score " +
                   std::to_string(a.score) + ">";
        });

    m.def("search", &search, py::arg("first"), py::arg("second") = py::none(),
          py::arg("args") = std::vector<std::string>{},
          "Compares the FASTA file first with second (with itself when second is None) and "
          "returns the alignments in the order -d 2 prints them. args are command-line options "
          "as strings, e.g. [\"-E\", \"1e-10\", \"-r\", \"0\"]; -o, -d, --format, -h and -v are "
          "refused. "
          "A refused option or a bad input raises vedo.Error (a ValueError); a value read only "
          "in part (\"-X 12abc\" is 12) or changed gives a UserWarning.");
}
