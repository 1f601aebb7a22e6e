"""One script run through the real program with its peak resident memory.

The peak of a process's children covers all of them, so each run is measured in an
interpreter of its own, which runs the program once and reports its status and peak."""
import subprocess
import sys


def run_measured(program, folder, name, text, env=None, hang=120):
    """Writes text to name in folder and runs it there (-quiet -printerror): (exit status,
    output, peak resident bytes); status -1 and the reason when it did not end in hang
    seconds."""
    probe = ("import resource, subprocess, sys\n"
             "p = subprocess.run(sys.argv[1:], capture_output=True, timeout=%d)\n"
             "sys.stdout.buffer.write(p.stdout)\n"
             "sys.stderr.write('%%d %%d' %% (p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
             % hang)
    with open(f"{folder}/{name}", "w", encoding="utf-8") as f:
        f.write(text)
    try:
        p = subprocess.run([sys.executable, "-c", probe, program, name, "-quiet", "-printerror"], cwd=folder,
                           capture_output=True, timeout=hang + 10, env=env)
    except subprocess.TimeoutExpired:
        return -1, "no end after %d s" % hang, 0
    fields = p.stderr.decode().split()
    if p.returncode != 0 or len(fields) < 2:
        return -1, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace"), 0
    return int(fields[-2]), p.stdout.decode("utf-8", "replace"), int(fields[-1]) * 1024
