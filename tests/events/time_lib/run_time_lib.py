#!/usr/bin/env python3
"""The "time" library through the real glimmerix program.

usage: run_time_lib.py <glimmerix>

Each case runs a script with a fixed time zone (TZ) and compares what it prints with the
expected lines. Timing cases print comparisons (1 or 0) with loose lower bounds only.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
QUIET = "ExitOnError(False)\n"


def errors(*lines):
    """Script lines each followed by printing the error it left."""
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


def prints(*exprs):
    return "".join(f"DebugPrint({e})\n" for e in exprs)


# (name, TZ, script, expected output)
CASES = [
    ("ParseDate gives the fields, the weekday and the day of the year",
     "UTC",
     'Local t = ParseDate("14-Dec-2026 00:00:00")\n'
     'DebugPrint(t.mday, t.mon, t.year, t.hour, t.min, t.sec, t.wday, t.yday)\n'
     'Local u = ParseDate("05-mAR-2026 07:04:09")\nDebugPrint(u.mon, u.hour, u.min, u.sec, u.wday, u.yday)\n'
     + prints('ParseDate("01-Jan-2026 00:00:00").yday', 'ParseDate("01-Mar-2026 00:00:00").yday',
              'ParseDate("01-Mar-2024 00:00:00").yday', 'ParseDate("31-Dec-2024 00:00:00").yday',
              'ParseDate("01-Jan-1970 00:00:00").wday', 'ParseDate("29-Feb-2000 00:00:00").wday',
              'ParseDate("01-Jan-2100 00:00:00").wday'),
     "14 12 2026 0 0 0 1 347\n3 7 4 9 4 63\n0\n59\n60\n365\n4\n2\n5\n"),
    ("ParseDate refuses texts of another length or an unknown month",
     "UTC",
     QUIET + errors('ParseDate("14-Dec-2026 00:00:0")', 'ParseDate("14-Dec-2026 00:00:000")',
                    'ParseDate("14-Dez-2026 00:00:00")'),
     "1285\n1285\n1285\n"),
    ("ValidateDate answers 1 or 0 by the Gregorian calendar and the clock",
     "UTC",
     prints('ValidateDate("29-Feb-2100 00:00:00")', 'ValidateDate("29-Feb-2000 00:00:00")',
            'ValidateDate("29-Feb-2024 12:30:00")', 'ValidateDate("29-Feb-2023 12:30:00")',
            'ValidateDate("31-Apr-2026 00:00:00")', 'ValidateDate("30-Apr-2026 23:59:59")',
            'ValidateDate("00-Jan-2026 00:00:00")', 'ValidateDate("01-Jan-2026 24:00:00")',
            'ValidateDate("01-Jan-2026 00:60:00")', 'ValidateDate("01-Jan-3000 00:00:00")',
            'ValidateDate("31-Dec-1969 23:59:59")', 'ValidateDate("1-Jan-2026 00:00:00")',
            'ValidateDate("01-Jan-2026 00:00:00 ")'),
     "0\n1\n1\n0\n0\n1\n0\n0\n0\n0\n1\n0\n0\n"),
    ("CompareDates orders field by field",
     "UTC",
     QUIET + prints('CompareDates("02-Jan-2026 00:00:00", "01-Jan-2026 23:59:59")',
                    'CompareDates("01-Jan-2026 23:59:59", "02-Jan-2026 00:00:00")',
                    'CompareDates("01-Jan-2026 10:00:00", "01-jan-2026 10:00:00")',
                    'CompareDates("01-Feb-2025 00:00:00", "31-Jan-2026 00:00:00")',
                    'CompareDates("01-Jan-2026 10:00:01", "01-Jan-2026 10:00:00")',
                    'CompareDates("01-Jan-2026", "01-Jan-2026", True)',
                    'CompareDates("02-Jan-2026", "01-Jan-2026", True)')
     + errors('CompareDates("01-Jan-2026", "01-Jan-2026")',
              'CompareDates("01-Jan-2026 00:00:00", "01-Jan-2026 00:00:00", True)',
              'CompareDates("01-Jan-2026 00:00:00", "01-Foo-2026 00:00:00")'),
     "1\n2\n0\n2\n1\n0\n1\n1285\n1285\n1285\n"),
    ("MakeDate writes the date text and checks the fields",
     "UTC",
     QUIET + prints('MakeDate({mday = 5, mon = 3, year = 2026, hour = 7, min = 4, sec = 9})',
                    'StrLen(MakeDate({mday = 1, mon = 1, year = 999, hour = 0, min = 0, sec = 0}))')
     + errors('MakeDate({mday = 31, mon = 4, year = 2026, hour = 0, min = 0, sec = 0})',
              'MakeDate({mday = 1, mon = 4, year = 2026, hour = 0, min = 0})',
              'MakeDate({mday = 1, mon = 13, year = 2026, hour = 0, min = 0, sec = 0})'),
     "05-Mar-2026 07:04:09\n19\n1285\n1055\n1285\n"),
    ("GetTimeZone gives the bias in minutes and the daylight flag as numbers",
     "UTC", prints("GetTimeZone()"), "0 0\n"),
    ("GetTimeZone west of Greenwich is positive",
     "EST5", prints("GetTimeZone()"), "300 0\n"),
    ("timestamps after 2038 keep 64 bits both ways",
     "UTC",
     prints('TimestampToDate(4102444800, True)', 'DateToTimestamp("01-Jan-2100 00:00:00")',
            'TimestampToDate(DateToTimestamp("31-Dec-2999 23:59:59"), True)',
            'TimestampToDate(2147483648, True)', 'TimestampToDate(0, True)'),
     "01-Jan-2100 00:00:00\n4102444800\n31-Dec-2999 23:59:59\n19-Jan-2038 03:14:08\n01-Jan-1970 00:00:00\n"),
    ("local and UTC conversions follow the time zone",
     "EST5",
     QUIET + prints('DateToTimestamp("01-Jan-2100 00:00:00")', 'DateToUTC("31-Dec-2099 22:00:00")',
                    'UTCToDate("01-Jan-2100 03:00:00")', 'TimestampToDate(4102444800, True)')
     + errors('DateToTimestamp("31-Dec-1969 23:59:59")', 'UTCToDate("29-Feb-2100 00:00:00")',
              'DateToUTC("01-Jan-2026 00:00")'),
     "4102462800\n01-Jan-2100 03:00:00\n31-Dec-2099 22:00:00\n01-Jan-2100 00:00:00\n1285\n1285\n1285\n"),
    ("a timestamp counted from the start gives the local date of now",
     "EST5",
     "Local now = DateToTimestamp(GetDate(#DATELOCAL))\n"
     + prints('Abs(DateToTimestamp(TimestampToDate(Int(GetTimestamp()))) - now) <= 1',
            'Abs(now - GetTimestamp(#TIMESTAMP_UNIX)) <= 2',
            'Abs(DateToTimestamp(DateToUTC(GetDate(#DATELOCAL))) - DateToTimestamp(GetDate(#DATEUTC))) <= 1',
            'GetTimestamp() >= 0', 'GetTimestamp(7)', 'StrLen(GetTime())', 'StrLen(GetTime(True))',
            'GetDateNum(9)'),
     "1\n1\n1\n1\n0\n5\n8\n0\n"),
    ("GetDate refuses an unknown kind",
     "UTC", QUIET + errors("GetDate(3)"), "1055\n"),
    ("Wait counts ticks of 20 ms, milliseconds and seconds; Sleep milliseconds",
     "UTC",
     "Local s = GetTimestamp(#TIMESTAMP_RAW)\nWait(5)\nDebugPrint((GetTimestamp(#TIMESTAMP_RAW) - s) * 1000 >= 90)\n"
     "s = GetTimestamp(#TIMESTAMP_RAW)\nWait(60, #MILLISECONDS)\n"
     "DebugPrint((GetTimestamp(#TIMESTAMP_RAW) - s) * 1000 >= 55)\n"
     "s = GetTimestamp(#TIMESTAMP_RAW)\nWait(1, #SECONDS)\n"
     "DebugPrint((GetTimestamp(#TIMESTAMP_RAW) - s) * 1000 >= 950)\n"
     "s = GetTimestamp(#TIMESTAMP_RAW)\nSleep(50)\nDebugPrint((GetTimestamp(#TIMESTAMP_RAW) - s) * 1000 >= 45)\n"
     "Wait(0)\nWait(-5)\nSleep(0)\nDebugPrint(\"done\")\n",
     "1\n1\n1\n1\ndone\n"),
    ("a paused stopwatch keeps its time and counts on after resuming",
     "UTC",
     "Local s = GetTimestamp(#TIMESTAMP_RAW)\nStartTimer(1)\nWait(5)\nPauseTimer(1)\nLocal a = GetTimer(1)\n"
     "Wait(10)\nPauseTimer(1)\nLocal b = GetTimer(1)\nResumeTimer(1)\nResumeTimer(1)\nWait(5)\nLocal c = GetTimer(1)\n"
     "Local wall = (GetTimestamp(#TIMESTAMP_RAW) - s) * 1000\n"
     + prints("a >= 90", "a = b", "c >= a + 90", "wall - c >= 190"),
     "1\n1\n1\n1\n"),
    ("ResetTimer runs from the given count, paused or not; StartTimer restarts and keeps the elapse",
     "UTC",
     QUIET + "StartTimer(1)\nPauseTimer(1)\nResetTimer(1, 1000)\nDebugPrint(GetTimer(1) >= 1000)\n"
     "Wait(3)\nDebugPrint(GetTimer(1) >= 1050)\n"
     "StartTimer(2, 200)\nWait(3)\nStartTimer(2, 500)\nDebugPrint(GetTimer(2) < 60, TimerElapsed(2))\n"
     "Wait(12)\nDebugPrint(TimerElapsed(2, False), TimerElapsed(2), TimerElapsed(2))\n"
     "StartTimer(3)\nWait(2)\nDebugPrint(TimerElapsed(3))\n"
     "SetTimerElapse(3, 30, False)\nDebugPrint(TimerElapsed(3))\nPauseTimer(3)\nDebugPrint(TimerElapsed(3))\n"
     + errors("StartTimer(4, -1)", "ResetTimer(1, -1)", "SetTimerElapse(1, -1)", "GetTimer(99)", "StopTimer(1)",
              "GetTimer(1)", "PauseTimer(1)"),
     "1\n1\n1 0\n1 1 0\n0\n1\n0\n1055\n1055\n1055\n1181\n0\n1181\n1181\n"),
    ("automatic timers are light pointers",
     "UTC",
     QUIET + "Local t = StartTimer(Nil, 50)\nWaitTimer(t)\nDebugPrint(GetTimer(t) < 40, TimerElapsed(t))\n"
     "StopTimer(t)\n" + errors("GetTimer(t)"),
     "1 0\n1041\n"),
    ("WaitTimer with a table returns the timers that elapsed, in list order",
     "UTC",
     QUIET + "Local s = GetTimestamp(#TIMESTAMP_RAW)\nStartTimer(10, 100)\nStartTimer(11, 300)\nStartTimer(12)\n"
     "Local r = WaitTimer({11, 10})\n"
     "DebugPrint(ListItems(r), r[0], (GetTimestamp(#TIMESTAMP_RAW) - s) * 1000 >= 95)\n"
     # The shortest wait again: timer 10 was restarted, 11 is not due yet.
     "r = WaitTimer({10, 11}, False)\nDebugPrint(ListItems(r), r[0])\n"
     # 10 is due at once and is restarted now; then only 11 is waited for.
     "r = WaitTimer({10, 11})\nDebugPrint(ListItems(r), r[0])\n"
     "StopTimer(10)\nr = WaitTimer()\n"
     "DebugPrint(ListItems(r), r[0], (GetTimestamp(#TIMESTAMP_RAW) - s) * 1000 >= 290)\n"
     "StartTimer(10, 100)\n"
     "PauseTimer(10)\nPauseTimer(11)\nr = WaitTimer()\nDebugPrint(ListItems(r))\n"
     # A paused timer cannot be waited for; one without an elapse is due at once.
     + errors("WaitTimer({10, 99})", "WaitTimer(10)", "WaitTimer(12)"),
     "1 10 1\n1 10\n1 10\n1 11 1\n0\n1181\n1055\n0\n"),
    ("WaitTimer on one timer waits for its elapse and restarts it",
     "UTC",
     "Local s = GetTimestamp(#TIMESTAMP_RAW)\nStartTimer(1, 100)\nWaitTimer(1)\n"
     "DebugPrint((GetTimestamp(#TIMESTAMP_RAW) - s) * 1000 >= 95, GetTimer(1) < 80)\n"
     "WaitTimer(1, 50, False)\nDebugPrint(GetTimer(1) >= 50)\n",
     "1 1\n1\n"),
]


def run_case(case):
    name, tz, script, expected = case
    with tempfile.TemporaryDirectory() as folder:
        status, out, err = run_display_script(GLIMMERIX, folder, script, env_extra={"TZ": tz}, strip_folder=True)
    return compare_run(name, status, 0, out, expected, err)


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, run_case))
