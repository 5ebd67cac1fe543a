"""Puts the annotation subtrees of a fixture document into a project package
and takes subtrees out of packages and documents again, for the project-level
annotation tests.

usage:
  annotation_fixture.py splice PACKAGE FIXTURE SUBSTITUTIONS.json
      Replaces the placeholders of FIXTURE (each key of the JSON object, written
      @KEY@, by its value; LAYER, unless given, is the package's default layer),
      puts every ClipNode marked engine="1" in place of a
      copy of the first clip node of the package's own clip manager, and puts
      the fixture's Measurements, ViewStates, ViewStates25D and
      ProjectNavigator into the package's document in place of its own (a
      missing one after LimitBoxes). The package's other entries are kept.
  annotation_fixture.py expected EXPECTED SUBSTITUTIONS.json PACKAGE OUT
      Writes EXPECTED with the placeholders and engine clip nodes replaced as
      above (the clip node taken from PACKAGE) to OUT.
  annotation_fixture.py subtree SOURCE TAG OUT
      Writes the root's first TAG child of SOURCE (a package or an XML file) to
      OUT as a document of its own; exit status 1 when there is none.
  annotation_fixture.py kept25d SOURCE OUT
      Writes a Measurements element holding copies of the 2.5-D measurement
      elements of SOURCE's Measurements, in their order, to OUT, and prints the
      element names of all Measurements children on one line.
  annotation_fixture.py document PACKAGE OUT
      Writes the package's document, as stored, to OUT.
"""
import copy
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

KINDS_25D = ('Qv25DNote', 'Qv25DDistance', 'Qv25DAngle')
SUBTREES = ('Measurements', 'ViewStates', 'ViewStates25D', 'ProjectNavigator')
ENGINE_CLIP = 'PointCloudSegmentList/ClipManager/MultiSpatialFilter/AllSpatialFilters/ClipNode'


def document_name(z):
    names = [n for n in z.namelist() if n.endswith('.xml')]
    assert len(names) == 1, z.namelist()
    return names[0]


def read_root(source):
    if zipfile.is_zipfile(source):
        with zipfile.ZipFile(source) as z:
            return ET.fromstring(z.read(document_name(z)))
    return ET.parse(source).getroot()


def with_default_layer(substitutions, package_root):
    # The default layer's identifier is the one the package's region manager
    # holds.
    out = dict(substitutions)
    layer = package_root.find('PointCloudSegmentList/RegionManager/DefaultLayer/Layer')
    if 'LAYER' not in out and layer is not None:
        out['LAYER'] = layer.get('Id')
    return out


def substituted(path, substitutions):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    for key, value in substitutions.items():
        text = text.replace('@' + key + '@', value)
    assert '@' not in text.replace('@@', ''), 'placeholder left in ' + path
    return ET.fromstring(text.encode('utf-8'))


def put_engine_clip_nodes(root, package_root):
    engine = package_root.find(ENGINE_CLIP)
    for parent in root.iter():
        for i, child in enumerate(list(parent)):
            if child.tag == 'ClipNode' and child.get('engine') == '1':
                assert engine is not None, 'the package has no clip node'
                replacement = copy.deepcopy(engine)
                replacement.tail = child.tail
                parent.remove(child)
                parent.insert(i, replacement)


def splice(package, fixture, substitutions_file):
    with open(substitutions_file, encoding='utf-8') as f:
        substitutions = json.load(f)
    with zipfile.ZipFile(package) as z:
        entries = [(i, z.read(i.filename)) for i in z.infolist()]
        name = document_name(z)
    root = ET.fromstring(dict((i.filename, d) for i, d in entries)[name])
    extra = substituted(fixture, with_default_layer(substitutions, root))
    put_engine_clip_nodes(extra, root)
    for tag in SUBTREES:
        new = extra.find(tag)
        assert new is not None, tag
        old = root.find(tag)
        if old is not None:
            root.insert(list(root).index(old), new)
            root.remove(old)
        else:
            root.insert(list(root).index(root.find('LimitBoxes')) + 1, new)
    data = ET.tostring(root, encoding='utf-8', xml_declaration=True)
    with zipfile.ZipFile(package, 'w', zipfile.ZIP_DEFLATED) as out:
        for info, content in entries:
            out.writestr(info.filename, data if info.filename == name else content)


def expected(expected_file, substitutions_file, package, out):
    with open(substitutions_file, encoding='utf-8') as f:
        substitutions = json.load(f)
    package_root = read_root(package)
    root = substituted(expected_file, with_default_layer(substitutions, package_root))
    put_engine_clip_nodes(root, package_root)
    ET.ElementTree(root).write(out, encoding='utf-8', xml_declaration=True)


def subtree(source, tag, out):
    element = read_root(source).find(tag)
    if element is None:
        print('no ' + tag)
        return 1
    ET.ElementTree(element).write(out, encoding='utf-8', xml_declaration=True)
    return 0


def kept25d(source, out):
    measurements = read_root(source).find('Measurements')
    assert measurements is not None, 'no Measurements'
    kept = ET.Element('Measurements')
    for child in measurements:
        if child.tag in KINDS_25D:
            kept.append(copy.deepcopy(child))
    ET.ElementTree(kept).write(out, encoding='utf-8', xml_declaration=True)
    print(' '.join(child.tag for child in measurements))


def document(package, out):
    with zipfile.ZipFile(package) as z:
        data = z.read(document_name(z))
    with open(out, 'wb') as f:
        f.write(data)


def main(argv):
    command, args = argv[1], argv[2:]
    if command == 'splice':
        splice(*args)
    elif command == 'expected':
        expected(*args)
    elif command == 'subtree':
        return subtree(*args)
    elif command == 'kept25d':
        kept25d(*args)
    elif command == 'document':
        document(*args)
    else:
        print('unknown command ' + command)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
