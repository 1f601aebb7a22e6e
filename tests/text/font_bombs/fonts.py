"""Writers of small font files that claim much more than they hold: a collection whose
face offsets all name one face, bitmap fonts with huge glyph strips. The font bomb test
and the fuzz seeds share them."""
import struct


def sfnt_face(family, style, filler_records=0, base=0):
    """One face at file offset `base`: a table directory holding only a name table (its
    offset counted from the file start), with `filler_records` records of another name id
    ahead of the family and the style."""
    strings = b""
    records = []
    for _ in range(filler_records):
        records.append((3, 1, 1033, 4, 2, 0))
    for name_id, text in ((1, family), (2, style)):
        data = text.encode("utf-16-be")
        records.append((3, 1, 1033, name_id, len(data), len(strings)))
        strings += data
    table = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    table += b"".join(struct.pack(">6H", *r) for r in records) + strings
    name_at = base + 12 + 16
    head = struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0)
    return head + b"name" + struct.pack(">III", 0, name_at, len(table)) + table


def collection(count, family="Bomb Sans", style="Regular", filler_records=900, distinct=1):
    """A "ttcf" file of `count` face offsets naming `distinct` faces in turn."""
    header_size = 12 + 4 * count
    faces, offsets, at = b"", [], header_size
    for k in range(distinct):
        face = sfnt_face(family if distinct == 1 else f"{family} {k}", style, filler_records, at)
        offsets.append(at)
        faces += face
        at += len(face)
    table = b"".join(struct.pack(">I", offsets[i % distinct]) for i in range(count))
    return b"ttcf" + struct.pack(">II", 0x00010000, count) + table + faces


def contents_file(entries):
    """A ".font" contents file: (file name, y size) entries."""
    out = struct.pack(">HH", 0x0F00, len(entries))
    for name, ysize in entries:
        out += name.encode("latin-1").ljust(256, b"\0") + struct.pack(">HBB", ysize, 0, 0)
    return out


def font_file(ysize, modulo, colour=False, depth=0, pick=0, planes=(), strike=None, lochar=32, hichar=33,
              xsize=8, widths=None):
    """A font file (hunk format, offsets from byte 32): glyphs 8 pixels apart, `strike`
    bytes of glyph strip behind the tables (a mono font's strike, or the planes of a colour
    font: `planes` lists the index of each plane in it, None for an offset of 0)."""
    count = hichar - lochar + 2
    widths = widths or [8] * count
    body = bytearray(188)
    struct.pack_into(">H", body, 50, 0x0F80)
    struct.pack_into(">HBBHHHH", body, 110, ysize, 0x40 if colour else 0, 0, xsize, min(6, ysize - 1), 1, 0)
    struct.pack_into(">BB", body, 122, lochar, hichar)
    charloc_at = len(body)
    body += b"".join(struct.pack(">HH", 8 * i, widths[i]) for i in range(count))
    record_at = len(body)
    body += struct.pack(">HHI", 0, 2, record_at + 8 - 32) + struct.pack(">HH", 0x000, 0xF00)
    strike_at = len(body)
    body += strike or b""
    struct.pack_into(">I", body, 124, strike_at - 32)
    struct.pack_into(">H", body, 128, modulo)
    struct.pack_into(">I", body, 132, charloc_at - 32)
    if colour:
        struct.pack_into(">BBBBBB", body, 146, depth, 1, 0, 0, pick, 0)
        struct.pack_into(">I", body, 152, record_at - 32)
        for m, plane in enumerate(planes):
            offset = 0 if plane is None else strike_at - 32 + plane * ysize * modulo
            struct.pack_into(">I", body, 156 + 4 * m, offset)
    return bytes(body)
