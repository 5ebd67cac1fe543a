# Reference values for the curve tests, computed with numpy alone.
#   pairs IN OUT: each input line "cx cy cz nx ny nz r ux uy uz" twice per pair
#     (centre, unit normal, radius, unit start direction); writes the minimum
#     rim distance found by dense sampling and zoomed re-sampling.
#   ellipse-length a b t0 t1: the length of the ellipse arc by Gauss-Legendre.
import sys
import numpy as np


def rim(c, n, r, u, t):
    v = np.cross(n, u)
    return c[None, :] + r * (np.cos(t)[:, None] * u[None, :] + np.sin(t)[:, None] * v[None, :])


def pair_minimum(a, b):
    ta = np.linspace(0.0, 2 * np.pi, 720, endpoint=False)
    tb = np.linspace(0.0, 2 * np.pi, 720, endpoint=False)
    pa, pb = rim(*a, ta), rim(*b, tb)
    d = ((pa[:, None, :] - pb[None, :, :]) ** 2).sum(axis=2)
    # Every local minimum of the grid is refined by zooming in on it.
    best = np.inf
    local = np.ones(d.shape, dtype=bool)
    for di in (-1, 0, 1):
        for dj in (-1, 0, 1):
            if di or dj:
                local &= d <= np.roll(np.roll(d, di, axis=0), dj, axis=1)
    for i, j in zip(*np.nonzero(local)):
        ca, cb, w = ta[i], tb[j], 2 * np.pi / 720
        # Halving windows of 21 x 21 samples follow narrow valleys too.
        for _ in range(46):
            sa = np.linspace(ca - w, ca + w, 21)
            sb = np.linspace(cb - w, cb + w, 21)
            qa, qb = rim(*a, sa), rim(*b, sb)
            dd = ((qa[:, None, :] - qb[None, :, :]) ** 2).sum(axis=2)
            k, l = np.unravel_index(np.argmin(dd), dd.shape)
            ca, cb, w = sa[k], sb[l], w / 2
        best = min(best, np.sqrt(dd[k, l]))
    return best


def main():
    if sys.argv[1] == "pairs":
        rows = np.loadtxt(sys.argv[2], ndmin=2)
        out = []
        for k in range(0, len(rows), 2):
            a = (rows[k, 0:3], rows[k, 3:6], rows[k, 6], rows[k, 7:10])
            b = (rows[k + 1, 0:3], rows[k + 1, 3:6], rows[k + 1, 6], rows[k + 1, 7:10])
            out.append(pair_minimum(a, b))
        np.savetxt(sys.argv[3], np.array(out), fmt="%.15e")
    elif sys.argv[1] == "ellipse-length":
        a, b, t0, t1 = map(float, sys.argv[2:6])
        x, w = np.polynomial.legendre.leggauss(200)
        t = 0.5 * (t1 - t0) * x + 0.5 * (t1 + t0)
        speed = np.sqrt((a * np.sin(t)) ** 2 + (b * np.cos(t)) ** 2)
        print("%.15e" % (0.5 * (t1 - t0) * np.dot(w, speed)))


main()
