"""The Snakemake workflow (workflow/Snakefile) against the single run.

    workflow_test.py CASE

runs one case of the tables below: snakemake with the repository's Snakefile on the real
sequences, then the same comparison as one vedo run, and compares the merged results and dot plot
with that run's byte for byte; or, after one job was run again with other options, checks that
the merge fails and leaves no results.txt other than the single run's. Exit status 77 (skipped) when snakemake or the real sequences are
missing, except in CI (CI set, where .ci/run installs snakemake) or with VEDO_REQUIRE_DATA=1
for the sequences. Run with Debian's /usr/bin/python3 (standard library only); VEDO_BINARY and
VEDO_MERGE name the programs, VEDO_SOURCE_DIR the repository, VEDO_DATA (else VEDO_DATA_DEFAULT)
the sequences.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# One comparison split into jobs: name, first file, second file (None: self), jobs, format,
# further vedo options.
PAIR_CASES = {
    "celegans_self_2_jobs": ("Celegans_ce_1Mb.fa", None, 2, "2", ""),
    "celegans_self_4_jobs": ("Celegans_ce_1Mb.fa", None, 4, "2", ""),
    "hpylori_2_jobs": ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa", 2, "2", ""),
    "hpylori_4_jobs": ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa", 4, "2", ""),
    "hpylori_2_jobs_realigned_culled": ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa", 2, "2",
                                        "--realign --cull"),
    "genes_self_format_3": ("human_genes20.fa", None, 3, "3", ""),
    "genes_self_paf_by_score": ("human_genes20.fa", None, 4, "paf", "-s 0"),
    "genes_self_realigned_culled": ("human_genes20.fa", None, 3, "3", "--realign --cull"),
    "genes_self_preset_genome": ("human_genes20.fa", None, 3, "2", "--preset genome"),
    # vedo-merge chooses one-to-one across the jobs; the summary counts what it keeps.
    "hpylori_2_jobs_filtered": ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa", 2, "2",
                                "--min-length 100 --min-identity 80 --one-to-one -O 50"),
    "genes_self_one_to_one": ("human_genes20.fa", None, 3, "2", "--one-to-one --min-length 100"),
    # Scores trained once for the whole comparison, given to every job.
    "hpylori_2_jobs_trained": ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa", 2, "2",
                               "--train"),
    "genes_chr17_2_by_score": ("human_genes20.fa", "human_chr17_hg19_part_softmasked.fa", 4, "2",
                               "-s 0 -E 1e-5"),
}

# All against all: the genomes in config order, with or without the self comparisons.
ALL_CASES = {
    "mitochondria_all_pairs": (["MT-human.fa", "MT-orang.fa", "MT-chimp.fa"], False),
    "mitochondria_all_pairs_and_self": (["MT-human.fa", "MT-orang.fa", "MT-chimp.fa"], True),
}

# One comparison whose jobs ran, then one job run again with other options: the merge must fail.
# name: first file, jobs, the index of the job run again, its further options.
DRIFT_CASES = {
    "genes_self_job_drifted": ("human_genes20.fa", 3, 1, "-E 1e-3"),
    "genes_self_job_culled": ("human_genes20.fa", 3, 1, "--realign --cull"),
}

# A format the workflow refuses before any job runs, the merge taking one line per record: name:
# format. SAM's primary records are chosen across the whole run.
REFUSED_FORMAT_CASES = {
    "format_sam_refused": "sam",
}

FORMAT_ARGS = {"0": ["-d", "0"], "2": ["-d", "2"], "3": ["-d", "3"], "paf": ["--format", "paf"]}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def skip_or_fail(message, required):
    if required:
        fail(message)
    print("SKIP: " + message)
    sys.exit(SKIP)


def data_dir():
    d = os.environ.get("VEDO_DATA") or os.environ["VEDO_DATA_DEFAULT"]
    if not os.path.exists(os.path.join(d, "README.md")):
        skip_or_fail("real sequences not found: no " + os.path.join(d, "README.md"),
                     os.environ.get("VEDO_REQUIRE_DATA") == "1")
    return d


def direct_run(vedo, files, fmt, options, plot):
    cmd = [vedo] + files + FORMAT_ARGS[fmt] + options.split() + ["--quiet", "--dotplot", plot]
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        fail(" ".join(cmd) + " failed: " + done.stderr.decode(errors="replace"))
    return done.stdout


def snakemake(work, config):
    snakefile = os.path.join(os.environ["VEDO_SOURCE_DIR"], "workflow", "Snakefile")
    cmd = ["snakemake", "-s", snakefile, "--cores", "4", "--quiet"] + config
    done = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          check=False)
    if done.returncode != 0:
        fail(" ".join(cmd) + " failed:\n" + done.stdout.decode(errors="replace"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def same_bytes(what, got, expected):
    if got != expected:
        got_lines, expected_lines = got.splitlines(), expected.splitlines()
        at = next((i for i, (a, b) in enumerate(zip(got_lines, expected_lines)) if a != b),
                  min(len(got_lines), len(expected_lines)))
        fail(f"{what}: {len(got_lines)} lines where the single run has {len(expected_lines)}, "
             f"first difference at line {at + 1}")


def record_count(results, fmt):
    lines = results.splitlines()
    return len(lines) - (1 if fmt in ("2", "3") else 0)


def check_summary(path, results, fmt, first, second):
    rows = read(path).decode().splitlines()
    if len(rows) != 2 or not rows[0].startswith("# first\tsecond\talignments"):
        fail(f"{path}: a header and one row were expected")
    fields = rows[1].split("\t")
    if fields[0] != os.path.basename(first) or fields[1] != os.path.basename(second or first):
        fail(f"{path}: names {fields[:2]}")
    if int(fields[2]) != record_count(results, fmt):
        fail(f"{path}: {fields[2]} alignments where the results hold {record_count(results, fmt)}")
    for length, covered in ((fields[3], fields[4]), (fields[5], fields[6])):
        if not 0 <= int(covered) <= int(length):
            fail(f"{path}: covered bases {covered} of {length}")


def pair_case(name, vedo, merge):
    first, second, jobs, fmt, options = PAIR_CASES[name]
    data = data_dir()
    files = [os.path.join(data, first)] + ([os.path.join(data, second)] if second else [])
    with tempfile.TemporaryDirectory(prefix="vedo-workflow-") as work:
        expected = direct_run(vedo, files, fmt, options, os.path.join(work, "direct.svg"))
        config = ["--config", f"vedo={vedo}", f"merge={merge}", f"first={files[0]}",
                  f"jobs={jobs}", f"format={fmt}", "outdir=DIR", f"options={options}"]
        if second:
            config.append(f"second={files[1]}")
        snakemake(work, config)
        out = os.path.join(work, "DIR")
        plan = read(os.path.join(out, "jobs", "plan.txt")).decode().split()
        ran = sorted(f for f in os.listdir(os.path.join(out, "jobs")) if f.endswith(".keys"))
        if sorted(r + ".keys" for r in plan) != ran:
            fail(f"the plan {plan} and the jobs run {ran} differ")
        same_bytes("results.txt", read(os.path.join(out, "results.txt")), expected)
        same_bytes("dotplot.svg", read(os.path.join(out, "dotplot.svg")),
                   read(os.path.join(work, "direct.svg")))
        check_summary(os.path.join(out, "summary.tsv"), expected, fmt, files[0],
                      files[1] if second else None)
        print(f"{name}: {len(plan)} jobs ({' '.join(plan)}), {record_count(expected, fmt)} "
              "records, byte for byte the single run's")


def all_case(name, vedo, merge):
    genomes, with_self = ALL_CASES[name]
    data = data_dir()
    paths = [os.path.join(data, g) for g in genomes]
    stems = [g[:-3] for g in genomes]
    expected_pairs = []
    for i in range(len(genomes)):
        if with_self:
            expected_pairs.append((i, i))
        expected_pairs += [(i, j) for j in range(i + 1, len(genomes))]
    with tempfile.TemporaryDirectory(prefix="vedo-workflow-") as work:
        config_file = os.path.join(work, "genomes.yaml")
        with open(config_file, "w") as f:
            f.write("genomes:\n" + "".join(f"  - {p}\n" for p in paths))
            f.write(f"self: {'true' if with_self else 'false'}\njobs: 2\nformat: 2\n")
        snakemake(work, ["--configfile", config_file, "--config", f"vedo={vedo}",
                         f"merge={merge}", "outdir=DIR"])
        out = os.path.join(work, "DIR")
        dirs = sorted(d for d in os.listdir(out) if os.path.isdir(os.path.join(out, d)))
        wanted = sorted(f"{stems[i]}__{stems[j]}" for i, j in expected_pairs)
        if dirs != wanted:
            fail(f"pair directories {dirs}, expected {wanted}")
        summaries = read(os.path.join(out, "summaries.tsv")).decode().splitlines()
        if len(summaries) != 1 + len(expected_pairs):
            fail(f"summaries.tsv: {len(summaries)} lines for {len(expected_pairs)} pairs")
        for i, j in expected_pairs:
            files = [paths[i]] + ([paths[j]] if j != i else [])
            plot = os.path.join(work, "direct.svg")
            expected = direct_run(vedo, files, "2", "", plot)
            stem = os.path.join(out, f"{stems[i]}__{stems[j]}")
            same_bytes(f"{stem}/results.txt", read(os.path.join(stem, "results.txt")), expected)
            same_bytes(f"{stem}/dotplot.svg", read(os.path.join(stem, "dotplot.svg")), read(plot))
            check_summary(os.path.join(stem, "summary.tsv"), expected, "2", paths[i],
                          paths[j] if j != i else None)
        print(f"{name}: {len(expected_pairs)} pairs, each the direct run's")


def drift_case(name, vedo, merge):
    first, jobs, drifted, options = DRIFT_CASES[name]
    data = data_dir()
    files = [os.path.join(data, first)]
    with tempfile.TemporaryDirectory(prefix="vedo-workflow-") as work:
        expected = direct_run(vedo, files, "2", "", os.path.join(work, "direct.svg"))
        config = ["--config", f"vedo={vedo}", f"merge={merge}", f"first={files[0]}",
                  f"jobs={jobs}", "format=2", "outdir=DIR"]
        snakemake(work, config)
        out = os.path.join(work, "DIR")
        results = os.path.join(out, "results.txt")
        same_bytes("results.txt", read(results), expected)
        # One job's outputs replaced by those of a run with other options, as a job rerun with
        # a changed configuration or another vedo would leave them.
        plan = read(os.path.join(out, "jobs", "plan.txt")).decode().split()
        stem = os.path.join(out, "jobs", plan[drifted])
        cmd = [vedo] + files + ["-d", "2"] + options.split() + [
            "--quiet", "--chunks", plan[drifted], "--merge-keys", stem + ".keys",
            "-o", stem + ".txt"]
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        if done.returncode != 0:
            fail(" ".join(cmd) + " failed: " + done.stderr.decode(errors="replace"))
        snakefile = os.path.join(os.environ["VEDO_SOURCE_DIR"], "workflow", "Snakefile")
        again = subprocess.run(["snakemake", "-s", snakefile, "--cores", "4", "--quiet"] + config,
                               cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               check=False)
        log = again.stdout.decode(errors="replace")
        if again.returncode == 0:
            fail("the merge of a job run with " + options + " succeeded")
        if "does not belong with the other jobs" not in log or options.split()[0] not in log:
            fail("the failed merge does not say which job differs and how:\n" + log)
        if os.path.exists(results) and read(results) != expected:
            fail("results.txt is not the single run's after the refused merge")
        print(f"{name}: the merge of {plan[drifted]} run with {options} is refused")


def refused_format_case(name, vedo, merge):
    fmt = REFUSED_FORMAT_CASES[name]
    data = data_dir()
    first = os.path.join(data, "MT-human.fa")
    snakefile = os.path.join(os.environ["VEDO_SOURCE_DIR"], "workflow", "Snakefile")
    with tempfile.TemporaryDirectory(prefix="vedo-workflow-") as work:
        done = subprocess.run(["snakemake", "-s", snakefile, "--cores", "1", "--quiet",
                               "--config", f"vedo={vedo}", f"merge={merge}", f"first={first}",
                               "jobs=2", f"format={fmt}", "outdir=DIR"], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        log = done.stdout.decode(errors="replace")
        if done.returncode == 0:
            fail(f"the workflow ran with format={fmt}")
        if f"format {fmt} is none of" not in log:
            fail(f"the refusal of format={fmt} does not say why:\n" + log)
        if os.path.exists(os.path.join(work, "DIR")):
            fail(f"format={fmt}: the refused workflow left DIR behind")
        print(f"{name}: format={fmt} is refused before any job")


def main():
    cases = {**PAIR_CASES, **ALL_CASES, **DRIFT_CASES, **REFUSED_FORMAT_CASES}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        fail("give one case of " + ", ".join(cases))
    if shutil.which("snakemake") is None:
        skip_or_fail("snakemake not found (Debian package snakemake): the workflow tests need it",
                     bool(os.environ.get("CI")))
    vedo, merge = os.environ["VEDO_BINARY"], os.environ["VEDO_MERGE"]
    if sys.argv[1] in PAIR_CASES:
        pair_case(sys.argv[1], vedo, merge)
    elif sys.argv[1] in DRIFT_CASES:
        drift_case(sys.argv[1], vedo, merge)
    elif sys.argv[1] in REFUSED_FORMAT_CASES:
        refused_format_case(sys.argv[1], vedo, merge)
    else:
        all_case(sys.argv[1], vedo, merge)


if __name__ == "__main__":
    main()
