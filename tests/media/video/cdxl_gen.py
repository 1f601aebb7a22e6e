"""Writes small CDXL files: equal chunks of a 32-byte big-endian header, a 12-bit colour
map, the picture as bit planes (rows padded to 16 pixels) and signed 8-bit mono sound."""
import random
import struct


def planar(indices, width, height, planes):
    """Bit planes of a picture of palette indices (rows top to bottom), plane after plane."""
    row_bytes = (width + 15) // 16 * 2
    out = bytearray(planes * row_bytes * height)
    for p in range(planes):
        for y in range(height):
            base = (p * height + y) * row_bytes
            for x in range(width):
                if indices[y * width + x] >> p & 1:
                    out[base + x // 8] |= 0x80 >> (x % 8)
    return bytes(out)


def make(path, width=40, height=12, planes=4, ham=False, frames=5, audio_size=0, pad=0, seed=1,
         chunk_size=None, colors=None, black0=False, audio=None):
    """Writes the file; returns the chunk size. chunk_size overrides the natural size: the
    filler makes up the difference, a smaller size cuts each chunk to it (its header then
    claims more than the chunk holds), and 0 keeps whole chunks behind headers saying 0.
    black0 makes colour 0 of every map black. audio(n), when given, gives the audio_size
    sound bytes of frame n (else they are random)."""
    rnd = random.Random(seed)
    colors = colors if colors is not None else (16 if ham or planes >= 4 else 1 << planes)
    cmap_size = colors * 2
    video_size = planes * ((width + 15) // 16 * 2) * height
    natural = 32 + cmap_size + video_size + audio_size + pad
    size = natural if chunk_size is None else chunk_size
    with open(path, "wb") as f:
        for n in range(frames):
            palette = [rnd.randrange(0x1000) for _ in range(colors)]
            if black0:
                palette[0] = 0
            indices = [rnd.randrange(1 << planes) for _ in range(width * height)]
            info = 1 if ham else 0
            head = struct.pack(">BBIIIHHBBHH8x", 1, info, size, size if n else 0, n + 1, width, height, 0,
                               planes, cmap_size, audio_size)
            body = b"".join(struct.pack(">H", c) for c in palette) + planar(indices, width, height, planes)
            sound = bytes(rnd.randrange(256) for _ in range(audio_size))
            body += audio(n) if audio else sound
            chunk = head + body
            f.write((chunk[:size] if size else chunk) + bytes(max(0, size - len(chunk))))
    return size


if __name__ == "__main__":
    import sys
    make(sys.argv[1], ham=len(sys.argv) > 2, planes=6 if len(sys.argv) > 2 else 4, audio_size=100)
