#!/usr/bin/python3
"""Islands in the layer images of an SLA archive (.sl1, as PrusaSlicer writes
it): connected pieces (8-connected) of lit pixels that share no lit pixel
with the layer below. Prints one line per island and a summary.

    sla_islands.py PART.sl1 [threshold]

A pixel is lit at or above the threshold (default 128 of 255)."""
import struct
import sys
import zipfile
import zlib

import numpy as np


def read_png(data):
    i, idat, w, h = 8, b"", 0, 0
    while i < len(data):
        n, t = struct.unpack(">I4s", data[i:i + 8])
        if t == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", data[i + 8:i + 18])
            if depth != 8 or colour != 0:
                raise SystemExit("only 8-bit grey layer images are read")
        elif t == b"IDAT":
            idat += data[i + 8:i + 8 + n]
        i += 12 + n
    raw = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(h, w + 1)
    if np.any(raw[:, 0] != 0):
        raise SystemExit("only unfiltered rows are read")
    return raw[:, 1:]


def runs_of(mask):
    """(row, x0, x1) of every run of set pixels, row by row."""
    padded = np.zeros((mask.shape[0], mask.shape[1] + 2), dtype=np.int8)
    padded[:, 1:-1] = mask
    d = np.diff(padded, axis=1)
    r0, c0 = np.nonzero(d == 1)
    r1, c1 = np.nonzero(d == -1)
    return r0, c0, c1


def islands(cur, below):
    rows, x0, x1 = runs_of(cur)
    n = len(rows)
    parent = list(range(n))

    def find(a):
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a

    # Runs of consecutive rows touching, corners included.
    starts = np.searchsorted(rows, np.arange(cur.shape[0] + 1))
    for r in range(cur.shape[0] - 1):
        a, a_end, b, b_end = starts[r], starts[r + 1], starts[r + 1], starts[r + 2]
        while a < a_end and b < b_end:
            if x0[a] <= x1[b] and x0[b] <= x1[a]:
                ra, rb = find(a), find(b)
                if ra != rb:
                    parent[max(ra, rb)] = min(ra, rb)
            if x1[a] <= x1[b]:
                a += 1
            else:
                b += 1
    held = set()
    both = cur & below
    for k in range(n):
        if both[rows[k], x0[k]:x1[k]].any():
            held.add(find(k))
    out = {}
    for k in range(n):
        root = find(k)
        if root in held:
            continue
        cells, sx, sy = out.get(root, (0, 0.0, 0.0))
        c = int(x1[k] - x0[k])
        out[root] = (cells + c, sx + c * (x0[k] + x1[k] - 1) / 2.0, sy + c * rows[k])
    return [(cells, sx / cells, sy / cells) for cells, sx, sy in out.values()]


def main():
    path = sys.argv[1]
    threshold = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    with zipfile.ZipFile(path) as z:
        names = sorted(n for n in z.namelist() if n.endswith(".png") and not n.startswith("thumbnail"))
        prev = None
        found = 0
        for k, name in enumerate(names):
            cur = read_png(z.read(name)) >= threshold
            if prev is None:
                prev = cur
                continue
            if (cur & ~prev).any():
                for cells, cx, cy in islands(cur, prev):
                    found += 1
                    print(f"island: layer {k} ({name}) at pixel ({cx:.1f}, {cy:.1f}), {cells} pixels")
            prev = cur
    print(f"{len(names)} layers, {found} islands above layer 0 (threshold {threshold})")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
