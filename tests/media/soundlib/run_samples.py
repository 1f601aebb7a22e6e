#!/usr/bin/env python3
"""Samples through the real program: values made and read back, RIFF WAVE written
(checked with sox and byte by byte), MixSample's scale, threshold, length, offset and
loop, InsertSample, CopySample, and every row of the "sound" table reaching its own
checks (none answers "Unimplemented command!").

usage: run_samples.py <glimmerix> <sound_lib.cpp>
"""
import os
import re
import subprocess
import sys
import tempfile

program, table_source = sys.argv[1:3]
SOX = "/usr/bin/sox"
failures = []


def run(folder, script, timeout=60):
    with open(os.path.join(folder, "t.gxs"), "w") as f:
        f.write(script)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    p = subprocess.run([program, "t.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                       capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def expect(name, got, want):
    if got != want:
        failures.append(f"{name}:\n--- got ---\n{got}\n--- want ---\n{want}")


DUMP = """
Function p_Dump(id)
  Local t, n = GetSampleData(id)
  Local s = ""
  For Local i = 0 To ListItems(t) - 1 Do s = s .. " " .. t[i]
  DebugPrint(n .. ":" .. s)
EndFunction
"""

# MixSample cases: the source (format, values), the options, the output frames and
# format, and the values expected.
MIX_CASES = [
    ("#MONO16", "{1000, -2000, 32767, -32768}", "{scale = 0.5}", 4, "#MONO16", "4: 500 -1000 16383 -16384"),
    ("#MONO16", "{1000, -2000, 3000}", "{threshold = 2}", 5, "#MONO16", "5: 0 0 1000 -2000 3000"),
    ("#MONO16", "{1000, -2000, 3000}", "{loop = 0}", 5, "#MONO16", "5: 1000 -2000 3000 0 0"),
    ("#MONO16", "{1000, -2000, 3000}", "{}", 5, "#MONO16", "5: 1000 -2000 3000 1000 -2000"),
    ("#MONO16", "{1000, -2000, 3000}", "{length = 2}", 4, "#MONO16", "4: 1000 -2000 0 0"),
    ("#MONO16", "{1000, -2000, 3000}", "{offset = 1, loop = 0}", 3, "#MONO16", "3: -2000 3000 0"),
    ("#MONO16", "{1000, 2000, 3000, 4000}", "{pitch = 16000}", 2, "#MONO16", "2: 1000 3000"),
    ("#MONO8", "{100, -100}", "{}", 2, "#MONO16", "2: 25600 -25600"),
    ("#STEREO16", "{1000, -3000, 2000, 4000}", "{}", 2, "#MONO16", "2: -1000 3000"),
    ("#MONO16", "{1000, -2000}", "{}", 2, "#STEREO8", "2: 3 3 -8 -8"),
    ("#MONO16", "{30000}", "{scale = 2}", 1, "#MONO16", "1: 32767"),
]

with tempfile.TemporaryDirectory() as folder:
    rc, out = run(folder, DUMP + """
CreateSample(1, {0, 127, -128}, 8000, #MONO8)
p_Dump(1)
DebugPrint("type", GetAttribute(#SAMPLE, 1, #ATTRTYPE), "pitch", GetAttribute(#SAMPLE, 1, #ATTRPITCH))
SaveSample(1, "mono8.wav")
CreateSample(2, {-32768, 0, 32767, 5}, 16000, #STEREO16)
p_Dump(2)
DebugPrint("duration", GetAttribute(#SAMPLE, 2, #ATTRDURATION), "frames", GetAttribute(#SAMPLE, 2, #ATTRNUMFRAMES))
SaveSample(2, "stereo16.wav")
CreateSample(3, {1, 2, 3}, 8000, #MONO8, 5)
p_Dump(3)
Local auto = CreateSample(Nil, {7}, 8000, #MONO8)
p_Dump(auto)
LoadSample(4, "stereo16.wav")
p_Dump(4)
DebugPrint("loaded", GetAttribute(#SAMPLE, 4, #ATTRPITCH), GetAttribute(#SAMPLE, 4, #ATTRTYPE), IsSample("stereo16.wav"), IsSample("t.gxs"))
CreateSample(5, {1000, 2000, 3000}, 8000, #MONO16)
CreateSample(6, {10, 20, 30, 40}, 8000, #STEREO16)
InsertSample(6, 5, 1)
p_Dump(5)
CopySample(5, 7)
FreeSample(5)
p_Dump(7)
Local m = AllocMem(Nil, 4)
Poke(m, 0, 0x34, #BYTE)
Poke(m, 1, 0x12, #BYTE)
Poke(m, 2, 0x78, #BYTE)
Poke(m, 3, 0x56, #BYTE)
CreateSample(8, {source = "memory", id = m}, 8000, #MONO16, 2)
p_Dump(8)
ExitOnError(False)
CreateSample(9, {0, 128}, 8000, #MONO8)
DebugPrint("range", GetLastError())
CreateSample(9, {1, 2, 3}, 8000, #STEREO8)
DebugPrint("odd stereo", GetLastError())
CreateSample(9, {1}, 100, #MONO8)
DebugPrint("low frequency", GetLastError())
CreateSample(9, {1}, 8000, 7)
DebugPrint("format", GetLastError())
CreateSample(9, {source = "memory", id = m, offset = 2}, 8000, #MONO16, 2)
DebugPrint("memory range", GetLastError())
GetSampleData(9)
DebugPrint("missing", GetLastError())
PlaySample(1, 1, 1, 1, 1, 1, 1, 1, 1, 1)
DebugPrint("five samples", GetLastError())
SetVolume(1, -1)
DebugPrint("volume -1", GetLastError())
InsertSample(6, 6, 0)
DebugPrint("insert into itself", GetLastError())
SaveSample(1, "x.raw", 5)
DebugPrint("unknown format", GetLastError())
MixSample(9, 4, 8000, #MONO16, 1)
DebugPrint("odd mix", GetLastError())
PlaySample(1, {time = 0})
DebugPrint("time 0", GetLastError())
ExitOnError(True)
PlaySample(1, {volume = "50%", panning = #RIGHT}, 2, 3)
WaitSampleEnd(1)
DebugPrint("played", IsSamplePlaying(1))
""")
    expect("samples", (rc, out), (0, "3: 0 127 -128\ntype 0 pitch 8000\n"
                                     "2: -32768 0 32767 5\nduration 0 frames 2\n"
                                     "5: 1 2 3 0 0\n1: 7\n"
                                     "2: -32768 0 32767 5\nloaded 16000 3 1 0\n"
                                     "5: 1000 10 30 2000 3000\n5: 1000 10 30 2000 3000\n"
                                     "2: 4660 22136\n"
                                     "range 1447\nodd stereo 1055\nlow frequency 1479\nformat 1055\n"
                                     "memory range 1146\nmissing 1178\nfive samples 1055\nvolume -1 1479\n"
                                     "insert into itself 1055\nunknown format 1490\nodd mix 1055\ntime 0 1055\n"
                                     "played 0\n"))
    info = subprocess.run([SOX, "--i", os.path.join(folder, "mono8.wav")], capture_output=True, text=True).stdout
    fields = {k.strip(): v.strip() for k, v in (l.split(":", 1) for l in info.splitlines() if ":" in l)}
    expect("mono8 sox", (fields.get("Sample Rate"), fields.get("Channels"), fields.get("Precision")),
           ("8000", "1", "8-bit"))
    with open(os.path.join(folder, "mono8.wav"), "rb") as f:
        data = f.read()
    expect("mono8 bytes", (len(data), data[36:40], data[44:47], data[47:]), (48, b"data", bytes([128, 255, 0]), b"\0"))
    with open(os.path.join(folder, "stereo16.wav"), "rb") as f:
        data = f.read()
    expect("stereo16 bytes", data[44:], bytes([0x00, 0x80, 0, 0, 0xFF, 0x7F, 5, 0]))

    lines = [DUMP]
    for i, (fmt, values, options, frames, out_fmt, _) in enumerate(MIX_CASES):
        lines.append(f"CreateSample({100 + i}, {values}, 8000, {fmt})")
        lines.append(f"p_Dump(MixSample(Nil, {frames}, 8000, {out_fmt}, {100 + i}, {options}))")
    rc, out = run(folder, "\n".join(lines) + "\n")
    got = out.splitlines()
    for i, case in enumerate(MIX_CASES):
        expect(f"MixSample {case[1]} {case[2]} -> {case[4]}", got[i] if i < len(got) else out, case[5])

    # Every row of the table, with arguments that reach the command's own checks.
    with open(table_source) as f:
        source = f.read()
    table = source[source.index("kSoundCommands[]"):source.index("{nullptr, nullptr}")]
    names = re.findall(r'\{"(\w+)",', table)
    calls = {
        "FreeSample": "FreeSample(77)", "LoadSample": 'LoadSample(77, "none.wav")', "IsSound": "IsSound()",
        "GetPatternPosition": "GetPatternPosition()", "GetSongPosition": "GetSongPosition()",
        "PlaySubsong": "PlaySubsong(1, 77)", "WaitPatternPosition": "WaitPatternPosition(1)",
        "WaitSongPosition": "WaitSongPosition(1)", "WaitSampleEnd": "WaitSampleEnd(77)",
        "IsSamplePlaying": "IsSamplePlaying(77)", "SetVolume": "SetVolume(77, 10)", "SetPitch": "SetPitch(77, 100)",
        "SetPanning": "SetPanning(77, -1)", "StopSample": "StopSample(77)", "PlaySample": "PlaySample(77)",
        "SetMasterVolume": "SetMasterVolume(64)", "IsSample": 'IsSample("none.wav")',
        "CreateSample": "CreateSample(77, {}, 8000)", "OpenMusic": 'OpenMusic(77, "none.wav")',
        "CloseMusic": "CloseMusic(77)", "PlayMusic": "PlayMusic(77)", "StopMusic": "StopMusic(77)",
        "PauseMusic": "PauseMusic(77)", "ResumeMusic": "ResumeMusic(77)", "SeekMusic": "SeekMusic(77, 0)",
        "SetMusicVolume": "SetMusicVolume(77, 10)", "IsMusic": 'IsMusic("none.wav")',
        "IsMusicPlaying": "IsMusicPlaying(77)", "PlayModule": "PlayModule(77)", "StopModule": "StopModule(77)",
        "PauseModule": "PauseModule(77)", "ResumeModule": "ResumeModule(77)", "LoadModule": 'LoadModule(77, "none.mod")',
        "FreeModule": "FreeModule(77)", "IsModule": 'IsModule("none.mod")', "SaveSample": 'SaveSample(77, "x.wav")',
        "GetSampleData": "GetSampleData(77)", "CreateMusic": "CreateMusic(77, 8000, #MONO8)",
        "FillMusicBuffer": 'FillMusicBuffer(77, "mute", 1)', "MixSample": "MixSample(77, 1, 8000, #MONO8, 78, {})",
        "CopySample": "CopySample(77, 78)", "InsertSample": "InsertSample(77, 78, 0)",
        "FlushMusicBuffer": "FlushMusicBuffer(77)", "IsChannelPlaying": "IsChannelPlaying(1)",
        "HaveFreeChannel": "HaveFreeChannel()", "StopChannel": "StopChannel(99)", "GetChannels": "GetChannels()",
        "SetChannelVolume": "SetChannelVolume(1, 10)", "OpenAudio": "OpenAudio()", "CloseAudio": "CloseAudio()",
        "ForceSound": "ForceSound(0)", "WaitMusicEnd": "WaitMusicEnd(77)",  # audio closed by now: nothing
    }
    want = {
        "FreeSample": 1178, "LoadSample": 1045, "PlaySubsong": 1231, "WaitSampleEnd": 1178,
        "IsSamplePlaying": 1178, "SetVolume": 1178, "SetPitch": 1479, "SetPanning": 1479, "StopSample": 1178,
        "PlaySample": 1178, "CreateSample": 1055, "OpenMusic": 1045, "CloseMusic": 1231, "PlayMusic": 1231,
        "StopMusic": 1231, "PauseMusic": 1231, "ResumeMusic": 1231, "SeekMusic": 1231, "SetMusicVolume": 1231,
        "IsMusicPlaying": 1231, "PlayModule": 1231, "StopModule": 1231, "PauseModule": 1231, "ResumeModule": 1231,
        "LoadModule": 1045, "FreeModule": 1231, "SaveSample": 1178, "GetSampleData": 1178, "CreateMusic": 1485,
        "FillMusicBuffer": 1484, "MixSample": 1178, "CopySample": 1178, "InsertSample": 1178,
        "FlushMusicBuffer": 1231, "StopChannel": 1576,
    }
    missing = [n for n in names if n not in calls]
    if missing or len(names) < 50:
        failures.append(f"rows without a call: {missing} ({len(names)} rows read)")
    lines = ["ExitOnError(False)", "OpenAudio()"]
    for n in names:
        lines += [calls.get(n, n + "()"), f'DebugPrint("{n}", GetLastError())']
    rc, out = run(folder, "\n".join(lines) + "\n")
    if "Unimplemented" in out:
        failures.append("a row is not built:\n" + out)
    got = dict(l.split(" ", 1) for l in out.splitlines() if " " in l)
    for n in names:
        expect(f"row {n}", got.get(n), str(want.get(n, 0)))

    # A WAVE of three channels loads as MONO8 holding each frame's first channel, as
    # sox's "remix 1" gives it.
    three = os.path.join(folder, "three.wav")
    subprocess.run([SOX, "-n", "-t", "wavpcm", "-r", "8000", "-b", "8", "-c", "3", three, "synth", "0.05",
                    "sine", "440", "sine", "300", "sine", "900"], check=True)
    first = subprocess.run([SOX, three, "-t", "raw", "-", "remix", "1"], capture_output=True, check=True).stdout
    rc, out = run(folder, DUMP + """
LoadSample(1, "three.wav")
DebugPrint("type", GetAttribute(#SAMPLE, 1, #ATTRTYPE) = #MONO8, "pitch", GetAttribute(#SAMPLE, 1, #ATTRPITCH))
p_Dump(1)
""")
    expect("three channels", (rc, out), (0, "type 1 pitch 8000\n" + f"{len(first)}: " +
                                         " ".join(str(b - 128) for b in first) + "\n"))

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("ok")
