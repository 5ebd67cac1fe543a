"""Prints the enum text tables of the schema tables and the named converters
of their element classes, read with Python's own TOML reader, one record a
line, fields separated by tabs:

  enum       NAME  OTHER
  value      NAME  NUMBER  TEXT
  converter  CLASS::CONVERTER  NAME

usage: enum_tables.py TABLE.toml...
"""
import sys
import tomllib

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = tomllib.load(f)
    for table in data.get("enum", []):
        print(f"enum\t{table['name']}\t{table['other']}")
        for text, number in table["values"]:
            print(f"value\t{table['name']}\t{number}\t{text}")
    for element in data.get("element", []):
        for attribute in element.get("attributes", []):
            if attribute.get("type") == "enum" and "converter" in attribute:
                print(f"converter\t{element['class']}::{attribute['converter']}\t{attribute['enum']}")
