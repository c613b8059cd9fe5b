"""Local similarities between DNA sequences, found with spaced seeds and banded X-drop extension.

    import vedo
    for a in vedo.search("human.fa", pathlib.Path("chimp.fa"), evalue=1e-10, strand="both"):
        print(a.query, a.subject, a.identity, a.evalue, a.cigar)

    vedo.search_sequences({"a": "ACGT..."}, [("b", b"ACGT...")], texts=True)

Keyword options stand for the command line's options (OPTIONS below); an unknown keyword raises
TypeError, a bad value ValueError (vedo.Error) with the command line's message. A value read only
in part ("12abc" is 12) gives a UserWarning.
"""

import os

from . import _vedo
from ._vedo import Alignment, Error

__version__ = _vedo.__version__
__all__ = ["search", "search_sequences", "Alignment", "Error", "OPTIONS", "__version__"]

# The keywords named here, and the option each stands for. Any other long option of the command
# line spelled in small letters is a keyword too, with '_' for '-' (threads=4 is --threads 4,
# max_occurrences=100 is --max-occurrences 100, cull=True is --cull); doc/python.md has the table.
OPTIONS = {
    "evalue": "-E",
    "strand": "-r",
    "xdrop": "-X",
    "matrix": "-M",
    "costs": "-C",
    "gaps": "-G",
    "lambda_k": "-L",
    "max_alignments": "-O",
    "select": "-S",
    "tandem": "-T",
    "hit_criterion": "-c",
    "windows": "-W",
}

STRANDS = {"forward": "0", "reverse": "1", "both": "2"}

# Options that choose an output or end the run: a search returns its alignments instead.
REFUSED = {"--help", "--version", "--display", "--output", "--format", "--dotplot",
           "--merge-keys"}


def _long_options():
    """Keyword -> (option, takes a value) for every long option of the command line."""
    table = {}
    for name, takes_value in _vedo.long_options():
        if name in REFUSED or name != name.lower():
            continue
        table[name[2:].replace("-", "_")] = (name, takes_value)
    return table


_LONG = _long_options()


def _value_text(keyword, value):
    if isinstance(value, (list, tuple)):
        return ",".join(_value_text(keyword, v) for v in value)
    if isinstance(value, bool):
        raise ValueError("%s=%r: a value is expected, not True or False" % (keyword, value))
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode()
    return str(value)


def _arguments(args, options):
    """The command-line arguments of args (a list of strings, as given) and keyword options."""
    line = [] if args is None else [os.fsdecode(a) if isinstance(a, bytes) else str(a)
                                    for a in args]
    unknown = [k for k in options if k not in OPTIONS and k not in _LONG]
    if unknown:
        raise TypeError("unknown keyword option%s: %s" % (
            "s" if len(unknown) > 1 else "", ", ".join(repr(k) for k in unknown)))
    for keyword, value in options.items():
        if value is None:
            continue
        if keyword in OPTIONS:
            option, takes_value = OPTIONS[keyword], True
        else:
            option, takes_value = _LONG[keyword]
        if not takes_value:
            if not isinstance(value, bool):
                raise ValueError("%s=%r: True or False is expected" % (keyword, value))
            if value:
                line.append(option)
            continue
        if keyword == "strand" and isinstance(value, str):
            if value not in STRANDS:
                raise ValueError("strand=%r: one of %s is expected" % (
                    value, ", ".join(repr(s) for s in STRANDS)))
            value = STRANDS[value]
        line += [option, _value_text(keyword, value)]
    return line


def _path(p, what):
    if p is None:
        return None
    try:
        return os.fsdecode(os.fspath(p))
    except TypeError:
        raise TypeError("%s: a path (str, bytes or os.PathLike) is expected, not %s"
                        % (what, type(p).__name__)) from None


def search(first, second=None, args=None, *, texts=False, **options):
    """Compares the FASTA file first with second (with itself when second is None).

    first and second are str, bytes or os.PathLike paths. args is an optional list of
    command-line arguments as strings (["-E", "1e-10"]); keyword options are added after them
    (OPTIONS). Returns the alignments in the order -d 2 prints them; with texts=True each has its
    two rows of aligned text (first_text, second_text). -o, -d, --format, --dotplot,
    --merge-keys, -h and -v are refused.
    """
    line = _arguments(args, options)
    return _vedo.search_files(_path(first, "first"), _path(second, "second"), line, bool(texts))


def _sequences(given, what):
    """[(name, letters)] of a dict name -> letters or an iterable of (name, letters) pairs."""
    if isinstance(given, (str, bytes)):
        raise TypeError("%s: a dict of name -> sequence or a list of (name, sequence) pairs is "
                        "expected, not a single %s" % (what, type(given).__name__))
    pairs = given.items() if isinstance(given, dict) else given
    out = []
    try:
        for pair in pairs:
            name, letters = pair
            for part in (name, letters):
                if not isinstance(part, (str, bytes, bytearray)):
                    raise TypeError
            out.append((bytes(name) if isinstance(name, bytearray) else name,
                        bytes(letters) if isinstance(letters, bytearray) else letters))
    except (TypeError, ValueError):
        raise TypeError("%s: names and sequences must be str or bytes, in a dict or in "
                        "(name, sequence) pairs" % what) from None
    if not out:
        raise ValueError("%s: no sequence given" % what)
    return out


def search_sequences(first, second=None, args=None, *, texts=False, **options):
    """Compares sequences held in memory: first with second (with itself when second is None).

    Each is a dict of name -> sequence or a list of (name, sequence) pairs, names and sequences
    str or bytes, read as the same records of a FASTA file would be (">name" then the letters);
    the error messages call them "first sequences" and "second sequences". Options and results
    as for search().
    """
    line = _arguments(args, options)
    one = _sequences(first, "first")
    two = [] if second is None else _sequences(second, "second")
    return _vedo.search_sequences(line, one, two, bool(texts))
