"""The CPU the benchmark runners pin every timed run to."""
import os
import shutil


def timing_cpu():
    """GX_BENCH_CPU, or the last CPU this process may use; None without taskset. One CPU
    for every runtime keeps a machine whose cores differ in speed or load from deciding
    the ratios."""
    if not shutil.which("taskset"):
        return None
    cpu = os.environ.get("GX_BENCH_CPU")
    if cpu:
        return cpu
    try:
        return str(max(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return None


def pin_prefix():
    """The command words that pin a run (none without taskset)."""
    cpu = timing_cpu()
    return ["taskset", "-c", cpu] if cpu is not None else []
