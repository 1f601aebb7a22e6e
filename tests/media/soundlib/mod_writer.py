"""A small four-channel module for the sound tests: patterns of notes from two looping
samples, with effects put into cells."""
import struct


def write_module(path, patterns=1, orders=(0,), effects=()):
    """Patterns of notes on all four channels from two looping samples, played in the
    given order; effects are (pattern, row, channel, effect, parameter) put into cells."""
    header = bytearray(1084)
    header[0:4] = b"test"
    square = bytes([0x60] * 16 + [0xA0] * 16) * 8      # 256 bytes
    saw = bytes((i * 8) & 0xFF for i in range(128))
    for n, (data, volume) in enumerate([(square, 48), (saw, 64)]):
        h = 20 + n * 30
        header[h + 22:h + 24] = struct.pack(">H", len(data) // 2)
        header[h + 25] = volume
        header[h + 26:h + 28] = struct.pack(">H", 0)
        header[h + 28:h + 30] = struct.pack(">H", len(data) // 2)
    header[950] = len(orders)
    header[951] = 127
    header[952:952 + len(orders)] = bytes(orders)
    header[1080:1084] = b"M.K."
    cells = bytearray(1024 * patterns)
    periods = [428, 381, 339, 320, 285, 254, 226, 214]
    for pattern in range(patterns):
        for row in range(0, 64, 4):
            for ch in range(4):
                sample = 1 + (row // 4 + ch) % 2
                period = periods[(row // 4 + ch * 3) % len(periods)]
                c = pattern * 1024 + row * 16 + ch * 4
                cells[c:c + 4] = bytes([(sample & 0xF0) | (period >> 8), period & 0xFF, (sample & 15) << 4, 0])
    for pattern, row, ch, effect, param in effects:
        c = pattern * 1024 + row * 16 + ch * 4
        cells[c + 2] = (cells[c + 2] & 0xF0) | effect
        cells[c + 3] = param
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes(cells) + square + saw)
