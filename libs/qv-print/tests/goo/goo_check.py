#!/usr/bin/env python3
"""Independent checker of GOO (V3) print files, written from the byte layout
alone: header fields at their offsets, every layer record with its
delimiters, run-length data and checksum, each layer covering the whole
image, the layer heights, the end marker, and the header volume against the
lit pixels.

Usage: goo_check.py FILE [--layers N]
Prints one "ok ..." line and exits 0, or "error: ..." and exits 1.
"""
import struct
import sys

HEADER_SIZE = 195477
MAGIC = bytes([0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00])
END = bytes([0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00])


class Bad(Exception):
    pass


def f32(b, at):
    return struct.unpack_from(">f", b, at)[0]


def text(b, at, width):
    field = b[at:at + width]
    if 0 not in field:
        raise Bad("text at %d has no NUL" % at)
    raw = field[:field.index(0)]
    if any(c >= 0x80 for c in raw):
        raise Bad("text at %d is not ASCII" % at)
    return raw.decode("ascii")


def decode(data):
    """Pixel count and lit (non-zero) pixel count of one layer's data."""
    if len(data) < 2 or data[0] != 0x55:
        raise Bad("layer data do not start with 0x55")
    chunks = data[1:-1]
    if (~sum(chunks)) & 0xFF != data[-1]:
        raise Bad("layer checksum")
    i, total, lit, value = 0, 0, 0, 0
    while i < len(chunks):
        b = chunks[i]
        i += 1
        cls = b >> 6
        if cls == 2:
            amount = b & 0x0F
            value = (value - amount if b & 0x20 else value + amount) & 0xFF
            if b & 0x10:
                if i >= len(chunks):
                    raise Bad("difference chunk cut short")
                n = chunks[i]
                i += 1
            else:
                n = 1
        else:
            if cls == 1:
                if i >= len(chunks):
                    raise Bad("value byte missing")
                value = chunks[i]
                i += 1
            else:
                value = 0 if cls == 0 else 255
            k = (b >> 4) & 3
            if i + k > len(chunks):
                raise Bad("length bytes missing")
            n = 0
            for _ in range(k):
                n = (n << 8) | chunks[i]
                i += 1
            n = (n << 4) | (b & 0x0F)
        total += n
        if value:
            lit += n
    return total, lit


def check(b, want_layers=None):
    if len(b) < HEADER_SIZE:
        raise Bad("shorter than the header")
    if b[0:4] != b"V3.0" or b[4:12] != MAGIC:
        raise Bad("version or magic")
    software = text(b, 12, 32)
    text(b, 44, 24)
    text(b, 68, 24)
    printer = text(b, 92, 32)
    if text(b, 124, 32) != "DLP":
        raise Bad("printer type")
    text(b, 156, 32)
    if b[27106:27108] != b"\r\n" or b[195308:195310] != b"\r\n":
        raise Bad("preview delimiters")
    count, res_x, res_y = struct.unpack_from(">IHH", b, 195310)
    px, py, pz = struct.unpack_from(">fff", b, 195320)
    layer_mm = f32(b, 195332)
    exposure = f32(b, 195336)
    bottom_exposure = f32(b, 195369)
    bottom_layers = struct.unpack_from(">I", b, 195373)[0]
    volume = f32(b, 195450)
    if text(b, 195462, 8) != "EUR":
        raise Bad("price unit")
    offset = struct.unpack_from(">I", b, 195470)[0]
    if offset != HEADER_SIZE:
        raise Bad("layer offset %d" % offset)
    if want_layers is not None and count != want_layers:
        raise Bad("header has %d layers, expected %d" % (count, want_layers))
    layer_um = round(layer_mm * 1000)
    pixels = res_x * res_y
    at, lit_total = offset, 0
    for i in range(count):
        if at + 70 > len(b):
            raise Bad("layer %d record cut short" % i)
        z = f32(b, at + 6)
        # (index + 1) x layer thickness in µm, divided by 1000 in single precision.
        want_z = struct.unpack(">f", struct.pack(">f", float((i + 1) * layer_um) / 1000.0))[0]
        if z != want_z:
            raise Bad("layer %d z %r, expected %r" % (i, z, want_z))
        if abs(f32(b, at + 2) - pz) > 0:
            raise Bad("layer %d pause height" % i)
        want_exp = bottom_exposure if i < bottom_layers else exposure
        if f32(b, at + 10) != want_exp:
            raise Bad("layer %d exposure" % i)
        if b[at + 64:at + 66] != b"\r\n":
            raise Bad("layer %d delimiter after its settings" % i)
        size = struct.unpack_from(">I", b, at + 66)[0]
        data = b[at + 70:at + 70 + size]
        if len(data) != size:
            raise Bad("layer %d data cut short" % i)
        if b[at + 70 + size:at + 72 + size] != b"\r\n":
            raise Bad("layer %d delimiter after its data" % i)
        total, lit = decode(data)
        if total != pixels:
            raise Bad("layer %d covers %d of %d pixels" % (i, total, pixels))
        lit_total += lit
        at += 72 + size
    if b[at:] != END:
        raise Bad("end marker")
    lit_volume = lit_total * (px / res_x) * (py / res_y) * layer_mm if pixels else 0.0
    if abs(lit_volume - volume) > 1e-4 * max(1.0, abs(volume)):
        raise Bad("header volume %r, lit pixels give %r" % (volume, lit_volume))
    return "ok software=%s printer=%s layers=%d lit=%d volume=%.6f" % (software, printer, count, lit_total,
                                                                         lit_volume)


def main(argv):
    if len(argv) < 2:
        print("usage: goo_check.py FILE [--layers N]")
        return 2
    want = int(argv[argv.index("--layers") + 1]) if "--layers" in argv else None
    with open(argv[1], "rb") as f:
        b = f.read()
    try:
        print(check(b, want))
        return 0
    except (Bad, struct.error) as e:
        print("error: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
