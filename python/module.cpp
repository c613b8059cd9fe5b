// The extension module vedo._vedo under the package vedo (python/vedo/__init__.py): searches of
// FASTA files or of sequences in memory, their alignments as records. The package turns paths
// and keyword options into the command-line arguments these functions take.
#include <optional>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <string>
#include <utility>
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
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // "--format=x" is refused, while "--formats" is not.
    return a == "--format" || a.rfind("--format=", 0) == 0;
}

// Throws for the first refused argument, before any option is parsed. The exception reaches Python
// as vedo.Error through the translator registered below, which also cuts the newline that ends the
// message.
void refuse_outputs(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (refused_here(a))
            throw vedo::error(1,
                              "** ERROR:\n  \"" + a + "\" is not available in a library search\n");
}

// Shared end of both searches. It must be entered with the interpreter lock held, because the
// warnings go through the Python API, and it gives back plain C++ records that pybind11 converts
// once the lock is held again.
std::vector<vedo::alignment> run(const vedo::search_request& request, bool texts) {
    // What reading the options warned of becomes a Python warning (an error where the warning
    // filters say so).
    for (const std::string& w : request.warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) != 0) throw py::error_already_set();

    // From here to the return no Python object may be touched. The destructor takes the lock back
    // on an exception too, so the translator can set a Python error.
    py::gil_scoped_release unlocked;
    // Declared after the lock guard, so the search result is destroyed first, while other Python
    // threads can still run.
    const vedo::search_ptr done = vedo::run(request, nullptr);
    return vedo::alignments(*done, texts);
}

// An empty second, which is None in Python, gives a search with a single file name on the argument
// line.
std::vector<vedo::alignment> search_files(const std::string& first,
                                          const std::optional<std::string>& second,
                                          const std::vector<std::string>& args, bool texts) {
    refuse_outputs(args);
    // The file names are positional, so they follow the options, the first file before the second.
    std::vector<std::string> line = args;
    line.push_back(first);
    if (second) line.push_back(*second);
    return run(vedo::parse_arguments(line), texts);
}

using sequence_pairs = std::vector<std::pair<std::string, std::string>>;

// The (name, letters) pairs, each str (as UTF-8) or bytes.
std::vector<vedo::named_sequence> sequences_of(const sequence_pairs& pairs) {
    std::vector<vedo::named_sequence> out;
    out.reserve(pairs.size());
    // The order of the pairs is kept, and the letters are copied, so the search does not depend on
    // Python's own buffers while the lock is released.
    for (const auto& [name, letters] : pairs)
        out.push_back(vedo::named_sequence{name, letters});
    return out;
}

std::vector<vedo::alignment> search_sequences(const std::vector<std::string>& args,
                                              const sequence_pairs& first,
                                              const sequence_pairs& second, bool texts) {
    refuse_outputs(args);
    // The request is a temporary that lives until run returns, so the reference run holds stays
    // valid for the whole search.
    return run(vedo::parse_sequence_search(args, sequences_of(first), sequences_of(second)), texts);
}

}  // namespace

PYBIND11_MODULE(_vedo, m) {
    m.doc()               = "The compiled part of the package vedo.";
    m.attr("__version__") = VEDO_PROJECT_VERSION;

    // Static because the translator below captures nothing and can name only objects of static
    // storage. With ValueError as its base, "except ValueError" catches it as well.
    static py::exception<vedo::error> error(m, "Error", PyExc_ValueError);
    // An exception that neither handler matches leaves the lambda again, and pybind11 then offers
    // it to the translators registered earlier.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vedo::error& e) {
            // Works on a copy, since the exception is caught by const reference. Every trailing
            // newline goes, and a text of nothing but newlines ends up empty.
            std::string text = e.text;
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            error(text.c_str());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "vedo: out of memory");
        }
    });

    // No constructor is bound and the fields are read-only, so Python code gets these records from
    // the searches and cannot assign to their fields.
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
        .def_readonly("cigar", &vedo::alignment::cigar,
                      "columns along the first sequence's forward strand, qstart to qend: "
                      "= identical pair, X other pair, D first sequence's letter against a gap, "
                      "I second sequence's letter against a gap; on the reverse strand the "
                      "second sequence reverse-complemented, sstart down to send")
        .def_property_readonly(
            "first_text",
            [](const vedo::alignment& a) -> py::object {
                // An empty text stands for one that was not asked for, and None keeps that apart
                // from a real string.
                if (a.first_text.empty()) return py::none();
                return py::str(a.first_text);
            },
            "aligned text of the first sequence (texts=True; else None)")
        .def_property_readonly(
            "second_text",
            [](const vedo::alignment& a) -> py::object {
                // The same rule as for first_text: empty becomes None.
                if (a.second_text.empty()) return py::none();
                return py::str(a.second_text);
            },
            "aligned text of the second sequence, complemented on the reverse strand "
            "(texts=True; else None)")
        .def("__repr__", [](const vedo::alignment& a) {
            // The coordinates are printed as start-end without sorting, so a reverse strand hit
            // with sstart 140 and send 101 reads 140-101. The strand is a single char, which +
            // appends as a character, not as a number.
            return "<vedo.Alignment " + a.query + " " + std::to_string(a.qstart) + "-" +
                   std::to_string(a.qend) + " / " + a.subject + " " + std::to_string(a.sstart) +
                   "-" + std::to_string(a.send) + " " + a.strand + " score " +
                   std::to_string(a.score) + ">";
        });

    // The py::arg names are matched to the C++ parameters by position, so they must follow the
    // order of the signature. None has a default: a search of one file still has to pass second,
    // as None.
    m.def("search_files", &search_files, py::arg("first"), py::arg("second"), py::arg("args"),
          py::arg("texts"));
    // Here args comes first, unlike in search_files, so a caller that passes by position must not
    // mix up the two orders.
    m.def("search_sequences", &search_sequences, py::arg("args"), py::arg("first"),
          py::arg("second"), py::arg("texts"));
    // Gives each long option as a (name, takes_value) pair. Copying into standard types lets
    // pybind11 return a list of tuples without a binding for option_spelling.
    m.def("long_options", [] {
        std::vector<std::pair<std::string, bool>> out;
        for (const vedo::option_spelling& o : vedo::long_options())
            out.emplace_back(o.name, o.takes_value);
        return out;
    });
}
