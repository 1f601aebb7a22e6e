"""What the video scripts share: the script lines that count OnVideoEnd events and wait
for them, and the judging and report of one case run."""

# Counts the video-end events in `ends`; wait_end(n) waits (up to about 4 seconds of
# passes) until n have come, then lets the events of the last frame arrive.
WAIT_END = """
ends = 0
Function p_end(msg)
  ends = ends + 1
EndFunction
InstallEventHandler({OnVideoEnd = p_end})
Function wait_end(n)
  t = 0
  While ends < n And t < 4000
    CheckEvents()
    Wait(1, #MILLISECONDS)
    t = t + 1
  Wend
  Wait(50, #MILLISECONDS)
  CheckEvents()
EndFunction
"""


def judge(folder, status, out, err, lines, check):
    """The problems of a run: its exit status, the printed lines against the wanted ones,
    then (only when those agree) what check(folder) finds."""
    got = [l for l in out.splitlines() if l.strip()]
    problems = []
    if status != 0:
        problems.append(f"exit status {status}: {err.strip()[-400:]}")
    if got != lines:
        problems.append(f"printed {got}, wanted {lines}")
    if check and not problems:
        problems += check(folder)
    return problems


def report(results):
    """Prints each (name, problems) and gives the exit status: 1 when any case failed."""
    failed = 0
    for name, problems in results:
        print(("FAIL " if problems else "ok   ") + name)
        for p in problems:
            print("     " + p)
        failed += bool(problems)
    return 1 if failed else 0
