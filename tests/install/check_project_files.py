"""The project files agree with each other and with the program:

    check_project_files.py SOURCE_DIR PROJECT_VERSION VEDO

- CITATION.cff is a CFF 1.2.0 file (the keys and types of its schema that this file can use,
  checked strictly: no unknown key), whose version is CMake's project version and vedo -v's, and
  whose license is LICENSE's;
- CHANGELOG.md keeps the Keep a Changelog layout: "Unreleased" first, then released versions,
  newest first, with their dates, the project version among them.

Skipped (status 77) without PyYAML (Debian package python3-yaml).
"""
import datetime
import os
import re
import subprocess
import sys

try:
    import yaml
except ImportError:
    print("SKIP: PyYAML not found (Debian package python3-yaml)")
    sys.exit(77)

# The top-level keys of CFF 1.2.0, and the required ones.
CFF_KEYS = {
    "abstract", "authors", "cff-version", "commit", "contact", "date-released", "doi",
    "identifiers", "keywords", "license", "license-url", "message", "preferred-citation",
    "references", "repository", "repository-artifact", "repository-code", "title", "type", "url",
    "version",
}
CFF_REQUIRED = {"authors", "cff-version", "message", "title"}
PERSON_KEYS = {"family-names", "given-names", "name-particle", "name-suffix", "affiliation",
               "email", "orcid", "website", "alias", "address", "city", "country", "fax",
               "post-code", "region", "tel"}
ENTITY_KEYS = {"name", "address", "city", "country", "email", "fax", "location", "orcid",
               "post-code", "region", "tel", "website", "alias", "date-start", "date-end"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def nonempty_string(value):
    return isinstance(value, str) and value.strip() != ""


def check_citation(path, version, license_name):
    with open(path, encoding="utf-8") as f:
        cff = yaml.safe_load(f)
    check(isinstance(cff, dict), "CITATION.cff is not a mapping")
    if not isinstance(cff, dict):
        return
    check(cff.get("cff-version") == "1.2.0", "cff-version is %r, not \"1.2.0\"" %
          cff.get("cff-version"))
    missing = CFF_REQUIRED - cff.keys()
    check(not missing, "CITATION.cff lacks %s" % sorted(missing))
    unknown = cff.keys() - CFF_KEYS
    check(not unknown, "CITATION.cff has keys CFF 1.2.0 does not define: %s" % sorted(unknown))
    for key in ("message", "title", "abstract"):
        if key in cff:
            check(nonempty_string(cff[key]), "%s is not a non-empty string" % key)
    authors = cff.get("authors")
    check(isinstance(authors, list) and authors, "authors is not a non-empty list")
    for a in authors or []:
        if not isinstance(a, dict):
            check(False, "author %r is not a mapping" % (a,))
            continue
        if "name" in a:  # an entity
            check(nonempty_string(a["name"]) and not a.keys() - ENTITY_KEYS,
                  "entity author %r" % a)
        else:  # a person: at least one name part, only person keys
            check(bool(a.keys() & {"family-names", "given-names"}) and
                  not a.keys() - PERSON_KEYS, "person author %r" % a)
    # The schema wants a string: an unquoted 1.14 would be read as a number.
    check(isinstance(cff.get("version"), str), "version is not a string")
    check(cff.get("version") == version,
          "CITATION.cff version %r, CMake project version %r" % (cff.get("version"), version))
    check(cff.get("license") == license_name,
          "CITATION.cff license %r, LICENSE is %r" % (cff.get("license"), license_name))
    if "keywords" in cff:
        check(isinstance(cff["keywords"], list) and all(map(nonempty_string, cff["keywords"])),
              "keywords is not a list of strings")
    if "date-released" in cff:
        check(isinstance(cff["date-released"], datetime.date), "date-released is not a date")


def check_changelog(path, version):
    with open(path, encoding="utf-8") as f:
        headings = [line.rstrip("\n") for line in f if line.startswith("## ")]
    check(headings and headings[0] == "## [Unreleased]",
          "CHANGELOG.md does not start with an Unreleased section: %r" % headings[:1])
    released = []
    for h in headings[1:]:
        m = re.fullmatch(r"## \[(\d+(?:\.\d+)*)\] - (\d{4}-\d{2}-\d{2})", h)
        check(m is not None, "CHANGELOG.md heading %r is not \"## [VERSION] - YYYY-MM-DD\"" % h)
        if m:
            released.append((tuple(int(x) for x in m.group(1).split(".")),
                             datetime.date.fromisoformat(m.group(2)), m.group(1)))
    check(released == sorted(released, reverse=True), "CHANGELOG.md versions are not newest first")
    check(version in [r[2] for r in released],
          "CHANGELOG.md has no section for the project version %s" % version)


def main():
    source, version, vedo = sys.argv[1:4]
    with open(os.path.join(source, "LICENSE"), encoding="utf-8") as f:
        first = f.readline().strip()
    check(first == "MIT License", "LICENSE starts with %r" % first)
    shown = subprocess.run([vedo, "-v"], capture_output=True, text=True)
    check(shown.stderr.strip() == "version " + version,
          "vedo -v says %r, CMake's project version is %s" % (shown.stderr.strip(), version))
    check_citation(os.path.join(source, "CITATION.cff"), version, first.split()[0])
    check_changelog(os.path.join(source, "CHANGELOG.md"), version)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("CITATION.cff, LICENSE and CHANGELOG.md agree on version %s" % version)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
