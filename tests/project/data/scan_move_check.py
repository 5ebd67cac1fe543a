"""Checks, with numpy, what moving one scan did to the annotations of a saved
project document.

usage: scan_move_check.py BEFORE.xml AFTER.xml SHOT R11 R12 ... R33 TX TY TZ

BEFORE and AFTER are the documents saved before and after the scan's move by
the rigid transform T (rotation R by rows, translation t). Every Measurements
child whose AnnotationInfo/LocalScanAnnotation names SHOT (any text form of
the identifier) must come back with its points mapped by T (Position, Pick1,
Pick2, Pick3, SnapCoordinate, a markup's vertices, the cylinders' centres), its
directions turned by R (Normal1, Normal2, a markup's normals, the cylinders'
axes) within 1e-9, and its LocalScanAnnotation holding T; everything else of it unchanged. Every other
Measurements child and the ViewStates, ViewStates25D and ProjectNavigator
subtrees must be unchanged. Prints what differs; exit status 1 then.
"""
import sys
import xml.etree.ElementTree as ET

import numpy as np

POINTS = ('Position', 'Pick1', 'Pick2', 'Pick3', 'SnapCoordinate', 'Vertex')
DIRECTIONS = ('Normal1', 'Normal2', 'Normal')
TOLERANCE = 1e-9


def norm_id(text):
    return (text or '').strip().strip('{}').lower()


def element_id(e):
    guid = e.find('GUID')
    info = e.find('AnnotationInfo')
    if info is not None and info.get('ID'):
        return norm_id(info.get('ID'))
    return norm_id(guid.get('Value')) if guid is not None else None


def attached_to(e, shot):
    local = e.find('AnnotationInfo/LocalScanAnnotation')
    return local is not None and norm_id(local.get('ScanId')) == shot


def xyz(e, names=('x', 'y', 'z')):
    return np.array([float(e.get(n, '0')) for n in names])


def same_tree(a, b, skip=()):
    """Equal names, attributes and children, except the attributes of the
    (element name, attribute names) pairs in skip, compared elsewhere."""
    if a.tag != b.tag or len(a) != len(b):
        return False
    skipped = set()
    for tag, names in skip:
        if a.tag == tag:
            skipped.update(names)
    if {k: v for k, v in a.attrib.items() if k not in skipped} != \
       {k: v for k, v in b.attrib.items() if k not in skipped}:
        return False
    return all(same_tree(x, y, skip) for x, y in zip(a, b))


def main(argv):
    before = ET.parse(argv[1]).getroot()
    after = ET.parse(argv[2]).getroot()
    shot = norm_id(argv[3])
    values = [float(v) for v in argv[4:16]]
    R = np.array(values[:9]).reshape(3, 3)
    t = np.array(values[9:12])
    errors = []

    old = {element_id(e): e for e in before.find('Measurements')}
    new = {element_id(e): e for e in after.find('Measurements')}
    if sorted(old, key=str) != sorted(new, key=str):
        errors.append('the annotations differ: %s vs %s' % (sorted(old, key=str), sorted(new, key=str)))
    moved = 0
    skip = [(name, ('x', 'y', 'z')) for name in POINTS + DIRECTIONS]
    skip.append(('Cylinder', ('CenterX', 'CenterY', 'CenterZ', 'AxisX', 'AxisY', 'AxisZ')))
    skip.append(('T', ('x', 'y', 'z')))
    skip.append(('R', ('xx', 'xy', 'xz', 'yx', 'yy', 'yz', 'zx', 'zy', 'zz')))
    for key, a in old.items():
        b = new.get(key)
        if b is None:
            continue
        if not attached_to(a, shot):
            if not same_tree(a, b):
                errors.append('%s %s changed' % (a.tag, key))
            continue
        moved += 1
        # The structure and every value but the moved ones stay as they were
        # (the local transform is new: compared below, without its elements).
        a_copy, b_copy = ET.fromstring(ET.tostring(a)), ET.fromstring(ET.tostring(b))
        for c in (a_copy, b_copy):
            local = c.find('AnnotationInfo/LocalScanAnnotation')
            for tform in local.findall('tform'):
                local.remove(tform)
        # Frames are the measurement's own reference, not scan geometry.
        for c in (a_copy, b_copy):
            for snap in c.findall('OrthoSnap'):
                for frame in snap.findall('SnapFrame'):
                    snap.remove(frame)
        if not same_tree(a_copy, b_copy, skip):
            errors.append('%s %s changed beyond its points' % (a.tag, key))
        # Paired on the copies: the new local transform's elements would
        # shift the pairing of whatever follows the annotation information.
        pairs = [(x, y) for x, y in zip(a_copy.iter(), b_copy.iter())]
        for x, y in pairs:
            if x.tag in POINTS:
                want = R @ xyz(x) + t
                if np.max(np.abs(xyz(y) - want)) > TOLERANCE:
                    errors.append('%s %s %s: %s, want %s' % (a.tag, key, x.tag, xyz(y), want))
            elif x.tag in DIRECTIONS:
                want = R @ xyz(x)
                if np.max(np.abs(xyz(y) - want)) > TOLERANCE:
                    errors.append('%s %s %s: %s, want %s' % (a.tag, key, x.tag, xyz(y), want))
            elif x.tag == 'Cylinder':
                centre = R @ xyz(x, ('CenterX', 'CenterY', 'CenterZ')) + t
                axis = R @ xyz(x, ('AxisX', 'AxisY', 'AxisZ'))
                got_centre = xyz(y, ('CenterX', 'CenterY', 'CenterZ'))
                got_axis = xyz(y, ('AxisX', 'AxisY', 'AxisZ'))
                if np.max(np.abs(got_centre - centre)) > TOLERANCE:
                    errors.append('%s %s cylinder centre %s, want %s' % (a.tag, key, got_centre, centre))
                if np.max(np.abs(got_axis - axis)) > TOLERANCE:
                    errors.append('%s %s cylinder axis %s, want %s' % (a.tag, key, got_axis, axis))
        tform = b.find('AnnotationInfo/LocalScanAnnotation/tform')
        got_t = xyz(tform.find('T')) if tform is not None and tform.find('T') is not None else np.zeros(3)
        rotation = tform.find('R') if tform is not None else None
        names = ('xx', 'xy', 'xz', 'yx', 'yy', 'yz', 'zx', 'zy', 'zz')
        identity = np.eye(3).reshape(9)
        got_r = np.array([float(rotation.get(n, identity[i])) if rotation is not None else identity[i]
                          for i, n in enumerate(names)]).reshape(3, 3)
        if np.max(np.abs(got_t - t)) > TOLERANCE or np.max(np.abs(got_r - R)) > TOLERANCE:
            errors.append('%s %s local scan transform %s %s, want %s %s' % (a.tag, key, got_r, got_t, R, t))
    if moved == 0:
        errors.append('no annotation is attached to ' + shot)

    for tag in ('ViewStates', 'ViewStates25D', 'ProjectNavigator'):
        a, b = before.find(tag), after.find(tag)
        if (a is None) != (b is None) or (a is not None and not same_tree(a, b)):
            errors.append(tag + ' changed')

    for e in errors:
        print(e)
    print('%d moved' % moved)
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
