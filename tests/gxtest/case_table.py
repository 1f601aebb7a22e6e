"""Runs a table of script cases side by side and reports the failures.

run_case_table(cases, check) calls check(case) for every case (four at a time); check
returns None for a pass or the text that tells what went wrong. The failures are
printed with a summary line; the result is the exit status (0 all pass, 1 otherwise).
"""
import concurrent.futures


def run_case_table(cases, check):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        failures = [f for f in pool.map(check, cases) if f]
    for f in failures:
        print(f)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases pass")
    return 1 if failures else 0


def compare_run(name, status, want_status, out, expected, err):
    """None when a run printed what was expected and ended with the status wanted, else
    the text of the failure."""
    if status == want_status and out == expected:
        return None
    return (f"FAIL {name}\n  status {status}, expected {want_status}\n--- expected ---\n{expected}"
            f"--- got ---\n{out}--- stderr ---\n{err}")
