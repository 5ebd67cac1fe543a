#!/usr/bin/env python3
"""Reads the "PointCloudSegmentList" of a project document with xml.etree and
compares it with the expected values.

usage: segment_list_reader.py DOCUMENT.xml EXPECTED.json

The reader turns the elements into the records they describe: regions with
their operation trees, the delete tree, the clip list and the classes.
Planes become unit normal and offset; a "Volume" without "Points" has no
corners. Numbers are compared with a relative tolerance of 1e-12. Prints
each difference and exits 1 when there is one.
"""
import json
import math
import sys
import xml.etree.ElementTree as ET


def f(e, name):
    return float(e.get(name))


def i(e, name):
    return int(e.get(name))


def xyz(e, names=("X", "Y", "Z")):
    return [f(e, n) for n in names]


def plane(e, names=("X", "Y", "Z", "D")):
    a, b, c, d = (f(e, n) for n in names)
    n = math.sqrt(a * a + b * b + c * c)
    assert n > 0, "plane with an all-zero normal"
    return [a / n, b / n, c / n, d / n]


def one(e, name):
    found = e.findall(name)
    assert len(found) == 1, f"{e.tag} has {len(found)} {name}"
    return found[0]


def trees(e):
    out = []
    for t in e.findall("Tree"):
        out.append({"fileId": one(t, "FileId").get("Value"), "visible": i(one(t, "Visible"), "Value") != 0,
                    "pos": xyz(one(t, "CurrentPos")), "rot": xyz(one(t, "CurrentRot")),
                    "scale": xyz(one(t, "CurrentScale"))})
    return out


def volumes(info):
    out = []
    for v in one(info, "VolumeLists").findall("Volume"):
        planes = [plane(p) for p in one(v, "Planes").findall("Plane")]
        points = v.find("Points")
        corners = None if points is None else [xyz(p, ("x", "y", "z")) for p in points.findall("Position")][:6]
        out.append({"planes": planes, "corners": corners})
    return out


KINDS = ["RectangleSelection", "LassoSelection", "PlaneSelection", "MultiPlaneSelection", "OctreeSelection",
         "SphereSelection", "MultiSelection"]


def selection(e):
    c = one(e, "CommonProperties")
    box = one(c, "BoundingBox")
    g = c.find("GlobalTransform")
    cols = [f"m{r}{k}" for k in range(1, 5) for r in range(1, 5)]
    s = {
        "kind": e.tag, "order": i(e, "SelectionOrder"), "type": i(c, "SelectionType"),
        "bounds": xyz(one(box, "Min")) + xyz(one(box, "Max")),
        "inverted": i(one(c, "Inverted"), "Value") != 0, "layer": i(one(c, "LayerIndex"), "Value"),
        "source": i(one(c, "SelectionSource"), "Value"), "id": i(one(c, "SelectionId"), "Value"),
        "limitEnabled": i(one(c, "LimitBoxEnabled"), "Value") != 0,
        "limitPlanes": [plane(p) for p in one(c, "LimitBoxPlanes").findall("Plane")],
        "transform": None if g is None else [f(g, n) for n in cols],
        "csChanged": i(one(c, "CoordinateSystemChanged"), "Value") != 0,
        "cs": one(c, "CoordinateSystem").get("Value"),
        "trees": trees(one(c, "TreeLists")),
        "clips": None,
        "gvt": i(one(e, "GeometryVolumeType"), "Value"),
    }
    cf = c.find("ClipFilters")
    if cf is not None:
        s["clips"] = clip_list(one(cf, "MultiSpatialFilter"))
    s.update(shape(e))
    return s


def shape(e):
    if e.tag in ("RectangleSelection", "LassoSelection"):
        return {"volumes": volumes(one(e, "VolumeInfo"))}
    if e.tag == "PlaneSelection":
        p = one(e, "PlaneInfo")
        return {"plane": plane(p, ("PlaneX", "PlaneY", "PlaneZ", "PlaneDistance")), "distance": f(p, "distance")}
    if e.tag == "MultiPlaneSelection":
        return {"planes": [plane(p) for p in one(e, "PlaneList").findall("Plane")]}
    if e.tag == "SphereSelection":
        return {"spheres": [xyz(s) + [f(s, "Radius")] for s in one(one(e, "SphereInfo"), "SphereLists").findall("Sphere")]}
    if e.tag == "OctreeSelection":
        import base64, struct, zlib
        o = one(e, "OctreeInfo")
        n = int(o.get("ElementNumber"))
        raw = zlib.decompress(base64.b64decode(o.get("Data"))) if n else b""
        return {"min": xyz(o, ("MinX", "MinY", "MinZ")), "size": f(o, "Size"), "depth": int(o.get("MaxDepth")),
                "codes": list(struct.unpack(f"<{n}I", raw))}
    if e.tag == "MultiSelection":
        lst = one(e, "MultiSelectionList")
        return {"members": [selection(m) for k in KINDS for m in lst.findall(k)]}
    raise ValueError(e.tag)


def tree(e):
    # Iterative: (element, slot to fill).
    root = {}
    stack = [(e, root)]
    while stack:
        el, out = stack.pop()
        if el is None:
            out["leaf"] = None
            continue
        if i(el, "LeafNode") == 1:
            imp = one(el, "ImpFilter")
            sels = [c for c in imp if c.tag in KINDS]
            out["leaf"] = selection(sels[0]) if sels else None
            continue
        out["op"] = i(el, "OperationFlag")
        out["left"], out["right"] = {}, {}
        stack.append((el.find("LeftChildNode"), out["left"]))
        stack.append((el.find("RightChildNode"), out["right"]))
    return root


def clip_list(m):
    nodes = []
    for n in one(m, "AllSpatialFilters").findall("ClipNode"):
        boxes = one(n, "LimitBoxList").findall("MultiPlaneFilter")
        filters = []
        for g in one(n, "AllGeometryVolumeFilters").findall("GeometryVolumeFilter"):
            sel = [c for c in g if c.tag in KINDS[:4]][0]
            b = boxes[i(g, "GeometryVolumeFilterOrder")]
            filt = {"kind": sel.tag, "id": g.get("id"), "gvt": i(one(sel, "GeometryVolumeType"), "Value"),
                    "box": [plane(p) for p in one(b, "PlaneList").findall("Plane")],
                    "boxGvt": i(one(b, "GeometryVolumeType"), "Value")}
            filt.update(shape(sel))
            filters.append(filt)
        nodes.append({"guid": n.get("guid", ""), "outside": i(one(n, "ClipOutSide"), "Value") != 0,
                      "scans": [one(t, "FileId").get("Value") for t in one(n, "TreeList").findall("Tree")],
                      "filters": filters})
    return {"op": i(one(m, "OperationFlag"), "Value"), "nodes": nodes}


def layer(e):
    b = one(e, "SelectionBounds")
    col = one(e, "Color")
    ot = e.find("OperationTree")
    return {"id": e.get("Id"), "name": e.get("Name"), "index": i(e, "Index"), "visible": i(e, "Visible") != 0,
            "locked": i(e, "Locked") != 0, "removed": i(e, "Removed") != 0, "color": xyz(col, ("R", "G", "B")),
            "bounds": xyz(one(b, "Min")) + xyz(one(b, "Max")),
            "tree": None if ot is None else tree(one(ot, "RootNode"))}


def read(path):
    root = ET.parse(path).getroot()
    seg = one(root, "PointCloudSegmentList")
    rm = one(seg, "RegionManager")
    drm = seg.find("DeleteRegionManager")
    out = {
        "layers": [layer(l) for l in one(rm, "RegionArray").findall("Layer")],
        "default": layer(one(one(rm, "DefaultLayer"), "Layer")),
        "delete": None if drm is None else tree(one(one(drm, "DeleteRegion"), "RootNode")),
        "clips": clip_list(one(one(seg, "ClipManager"), "MultiSpatialFilter")),
        "classes": [{"id": i(c, "Id"), "name": c.get("Name"), "visible": i(c, "Visible") != 0,
                     "locked": i(c, "Locked") != 0, "color": xyz(one(c, "Color"), ("R", "G", "B"))}
                    for c in one(seg, "ClassificationManager").findall("Classification")],
    }
    return out


def compare(got, want, path, problems):
    if isinstance(want, float) or isinstance(got, float):
        if not (isinstance(got, (int, float)) and isinstance(want, (int, float))) or \
                not math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-12):
            problems.append(f"{path}: {got!r} != {want!r}")
    elif isinstance(want, dict):
        if not isinstance(got, dict) or set(got) != set(want):
            problems.append(f"{path}: keys {sorted(got) if isinstance(got, dict) else got!r} != {sorted(want)}")
            return
        for k in want:
            compare(got[k], want[k], f"{path}.{k}", problems)
    elif isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            problems.append(f"{path}: length {len(got) if isinstance(got, list) else got!r} != {len(want)}")
            return
        for n, (g, w) in enumerate(zip(got, want)):
            compare(g, w, f"{path}[{n}]", problems)
    elif got != want:
        problems.append(f"{path}: {got!r} != {want!r}")


def main():
    got = read(sys.argv[1])
    want = json.load(open(sys.argv[2]))
    problems = []
    compare(got, want, "segments", problems)
    for p in problems[:40]:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
