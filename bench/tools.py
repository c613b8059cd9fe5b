"""What the benchmark runners share: the tools asked for and the directory they work in."""
import os
import shutil
import sys
import tempfile


def pick_tools(asked, vedo, vedo_sets, peers, known, heading, vedo_default=True):
    """The runs of the tools asked for (vedo, then one per option set, then the peers found on
    PATH) and the notes on those skipped. Exits on a tool that is not known."""
    unknown = [t for t in asked if t != "vedo" and t not in peers]
    if unknown:
        sys.exit("run.py: unknown tools %s (known: %s)" % (", ".join(unknown), known))
    notes, tools = [], []
    for t in asked:
        if t == "vedo":
            if not os.access(vedo, os.X_OK):
                notes.append("vedo: %s is not an executable, skipped" % vedo)
                continue
            if vedo_default:
                tools.append("vedo")
            tools.extend("vedo " + s for s in vedo_sets)
        else:
            missing = [p for p in peers[t][1] if not shutil.which(p)]
            if missing:
                notes.append("%s: %s not found on PATH, skipped" % (heading(t), ", ".join(missing)))
            else:
                tools.append(t)
    return tools, notes


def work_directory(work, prefix):
    """(the directory, the temporary one to remove at the end or None)."""
    if work:
        work = os.path.abspath(work)
        os.makedirs(work, exist_ok=True)
        return work, None
    temp = tempfile.mkdtemp(prefix=prefix)
    return temp, temp
