"""Checks moved measurement coordinates with numpy.

Reads from stdin one line "T r00 r01 r02 t0 r10 r11 r12 t1 r20 r21 r22 t2"
and then lines "p|v bx by bz ax ay az": a point p must move to R b + t, a
vector v to R b. Prints the largest deviation and the number of rows, and
exits 1 when a deviation exceeds 1e-9 (relative to the larger of 1 and the
value's size).
"""
import sys
import numpy as np

rows = [line.split() for line in sys.stdin if line.strip()]
head = rows[0]
assert head[0] == "T"
m = np.array([float(v) for v in head[1:]]).reshape(3, 4)
r, t = m[:, :3], m[:, 3]
worst = 0.0
for kind, *values in rows[1:]:
    b = np.array([float(v) for v in values[:3]])
    a = np.array([float(v) for v in values[3:]])
    expected = r @ b + (t if kind == "p" else 0.0)
    scale = max(1.0, float(np.linalg.norm(expected)))
    worst = max(worst, float(np.max(np.abs(expected - a))) / scale)
print(f"{worst:.3e} {len(rows) - 1}")
sys.exit(0 if worst <= 1e-9 else 1)
