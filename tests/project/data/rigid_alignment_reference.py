"""Independent reference for the rigid alignment: SVD (Kabsch) with numpy.

Input file: one case per line, "name|allow|mx my mz ...|sx sy sz ..." (model
points, then scene points, flattened). Output: one line per case,
"name ok r00 r01 ... r22 tx ty tz residual", with residual the sum of squared
distances |R s + t - m|^2 over the given points.

Steps: centroids, cross-covariance H (scene rows, model columns), H = U S V^T,
R = V U^T. A reflection (det < 0) is turned into the proper rotation when the
third singular value is negligible (rank two or less, where its sign is
free); otherwise, when allowed, one extra point off the plane of the first
three points is appended to each list and the solution is computed once more
without the fallback; a second reflection gives identity and not ok.
"""
import sys

import numpy as np


def unit(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else np.zeros(3)


def solve(model, scene, allow):
    if len(model) < 3 or not (np.all(np.isfinite(model)) and np.all(np.isfinite(scene))):
        return False, np.eye(3), np.zeros(3)
    cm = model.mean(axis=0)
    cs = scene.mean(axis=0)
    h = (scene - cs).T @ (model - cm)
    u, s, vt = np.linalg.svd(h)
    r = vt.T @ u.T
    if np.linalg.det(r) < 0:
        if s[2] <= 1e-9 * s[0]:
            r = vt.T @ np.diag([1.0, 1.0, -1.0]) @ u.T
        elif allow:
            def extra(p):
                return p[0] + unit(np.cross(unit(p[1] - p[0]), unit(p[2] - p[0])))
            return solve(np.vstack([model, extra(model)]), np.vstack([scene, extra(scene)]), False)
        else:
            return False, np.eye(3), np.zeros(3)
    return True, r, cm - r @ cs


def main():
    for line in open(sys.argv[1]):
        line = line.strip()
        if not line:
            continue
        name, allow, m, s = line.split("|")
        model = np.array([float(x) for x in m.split()]).reshape(-1, 3)
        scene = np.array([float(x) for x in s.split()]).reshape(-1, 3)
        ok, r, t = solve(model, scene, allow == "1")
        residual = float(np.sum(np.linalg.norm((scene @ r.T + t) - model, axis=1) ** 2)) if ok else 0.0
        values = " ".join(repr(float(v)) for v in list(r.reshape(-1)) + list(t))
        print(f"{name} {1 if ok else 0} {values} {residual!r}")


main()
