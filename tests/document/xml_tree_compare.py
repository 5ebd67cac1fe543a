"""Compares two XML files as the document reader sees them, with Python's own
parser: element names and attributes (in order) must be equal, and so must the
character data of every element once its white space is folded.

usage: xml_tree_compare.py ORIGINAL WRITTEN   (exit status 0 when equal)
"""
import sys
import xml.etree.ElementTree as ET


def fold(text):
    out = []
    after_space = True
    counter = 0
    for ch in text:
        if ch in ' \t\n':
            if after_space:
                continue
            after_space = True
            if counter < 80:
                out.append(' ')
                counter += 1
            else:
                out.append('\n')
                counter = 0
        else:
            out.append(ch)
            counter += 1
            after_space = False
    return ''.join(out)


def character_data(element):
    parts = [element.text or '']
    for child in element:
        parts.append(child.tail or '')
    return ''.join(parts)


def walk(element):
    yield element
    for child in element:
        yield from walk(child)


def main():
    original = ET.parse(sys.argv[1]).getroot()
    written = ET.parse(sys.argv[2]).getroot()
    a = list(walk(original))
    b = list(walk(written))
    if len(a) != len(b):
        print(f'element count {len(a)} vs {len(b)}')
        return 1
    for x, y in zip(a, b):
        if x.tag != y.tag:
            print(f'name {x.tag} vs {y.tag}')
            return 1
        if list(x.attrib.items()) != list(y.attrib.items()):
            print(f'attributes of {x.tag}: {list(x.attrib.items())} vs {list(y.attrib.items())}')
            return 1
        if fold(character_data(x)) != fold(character_data(y)):
            print(f'text of {x.tag}: {fold(character_data(x))!r} vs {fold(character_data(y))!r}')
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
