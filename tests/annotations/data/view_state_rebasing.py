"""Checks re-based 3-D view states against numpy.

Input: a JSON file
  {"document": {"eye": [x, y, z], "center": [...], "up": [...],
                "corners": [[x, y, z], ...]},
   "checks": [{"frame": [16 numbers, row-major 4x4],
               "memory": {same keys as "document"},
               "written": {same keys, optional}}, ...]}

For every check, the values held in memory must equal the frame applied to
the document's values (points by the full affine map, the up vector by its
linear part only; corners start from their single-precision document values),
and the written values, when given, must equal the document's values again.
Camera values agree to 1e-9 relative, corners to 1e-6 relative, each relative
to the larger of the expected value's magnitude and the document's scale, so
that values the frame brings close to zero are not held to a tighter bound
than the document's own precision.
"""

import json
import sys

import numpy as np

CAMERA_RTOL = 1e-9
CORNER_RTOL = 1e-6


def as_array(values):
    return np.asarray(values, dtype=np.float64).reshape(-1, 3)


def close(name, actual, expected, rtol, scale):
    actual = as_array(actual)
    expected = as_array(expected)
    assert actual.shape == expected.shape, (name, actual.shape, expected.shape)
    bound = rtol * np.maximum(np.abs(expected), scale)
    worst = np.abs(actual - expected) - bound
    assert np.all(worst <= 0), (name, actual.tolist(), expected.tolist(), float(worst.max()))


def main(path):
    with open(path) as f:
        data = json.load(f)
    document = data["document"]
    doc_points = {k: as_array(document[k]) for k in ("eye", "center", "up")}
    # The document's corners are held as single-precision floats.
    doc_corners = as_array(document["corners"]).astype(np.float32).astype(np.float64)
    scale = max(1.0, max(float(np.abs(v).max()) for v in doc_points.values()))
    corner_scale = max(1.0, float(np.abs(doc_corners).max()) if doc_corners.size else 1.0)

    for index, check in enumerate(data["checks"]):
        frame = np.asarray(check["frame"], dtype=np.float64).reshape(4, 4)
        assert np.allclose(frame[3], [0, 0, 0, 1]), frame
        linear, shift = frame[:3, :3], frame[:3, 3]
        expected = {
            "eye": doc_points["eye"] @ linear.T + shift,
            "center": doc_points["center"] @ linear.T + shift,
            "up": doc_points["up"] @ linear.T,
            "corners": doc_corners @ linear.T + shift if doc_corners.size else doc_corners,
        }
        memory = check["memory"]
        moved_scale = max(scale, float(np.abs(shift).max()))
        for key in ("eye", "center", "up"):
            close(f"check {index} memory {key}", memory[key], expected[key], CAMERA_RTOL, moved_scale)
        close(f"check {index} memory corners", memory["corners"], expected["corners"], CORNER_RTOL,
              max(corner_scale, float(np.abs(shift).max())))

        written = check.get("written")
        if written is None:
            continue
        for key in ("eye", "center", "up"):
            close(f"check {index} written {key}", written[key], doc_points[key], CAMERA_RTOL, scale)
        close(f"check {index} written corners", written["corners"], doc_corners, CORNER_RTOL, corner_scale)
    print(f"{len(data['checks'])} checks agree")


if __name__ == "__main__":
    main(sys.argv[1])
