#!/usr/bin/env python3
"""Checks that the API reference lists the API.

    check_api_docs.py API_DOCS_DIR LIST_DIR

API_DOCS_DIR is Doxygen's output (html/ and xml/, `ninja api_docs`);
LIST_DIR holds the attribute lists (Slot-, SlotDir-, XcvrAttributes.def).
Fails (exit 1, one line per fault) when

- a member the attribute lists make (accessor, mutator, collection
  operation, notifiee callback) is missing from its class page;
- a public operation of Slot, SlotDir, Xcvr or of their notifiee classes
  has no one-line description (destructors aside);
- the Slot page does not name derivedNameIs and onDerivedName, the
  members a new user looks for first;
- a page links to a file of the reference that does not exist.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# What each kind of row makes, by the row's `name` (lower) and `Name`
# (upper): members of the entity, then of its NotifieeConst.  A kind not
# in this table fails the check, so a new kind of attribute is described
# here before the reference can pass.
KINDS = {
    "IDENTITY": (["{n}"], []),
    "SCALAR": (["{n}", "{n}Is"], ["on{N}"]),
    "CHILD": (["{n}", "{n}Is", "{n}Del", "new{N}"], ["on{N}"]),
    "COLLECTION": (["{n}", "{n}Is", "{n}Del", "{n}DelAll", "{n}Notify", "new{N}", "{n}Map", "{n}Iterator",
                    "{n}IteratorConst"], ["on{N}", "on{N}kivImmediate"]),
    "DIRECTORY": (["{n}", "{n}Is", "{n}Del", "{n}DelAll", "{n}Notify", "new{N}", "{n}Map", "{n}Iterator",
                   "{n}IteratorConst"], ["on{N}", "on{N}kivImmediate"]),
}
# Rows that name attributes of a base type: listed on the base's page.
BASE_KINDS = {"BASE_SCALAR", "BASE_COLLECTION"}

ENTITIES = {  # entity -> its attribute list
    "Slot": "SlotAttributes.def",
    "SlotDir": "SlotDirAttributes.def",
    "Xcvr": "XcvrAttributes.def",
}
ROW = re.compile(r"^VANTRO_(\w+)\((\w+),\s*(\w+)")


def compound_file(xml_dir, name):
    return os.path.join(xml_dir, "class" + name.replace("::", "_1_1") + ".xml")


def members(xml_dir, name, faults):
    """{member name: [brief, ...]} of the public members of class `name`."""
    path = compound_file(xml_dir, name)
    if not os.path.isfile(path):
        faults.append(f"no class page for {name}")
        return {}
    out = {}
    for m in ET.parse(path).getroot().iter("memberdef"):
        if m.get("prot") != "public":
            continue
        brief = "".join(m.find("briefdescription").itertext()).strip()
        out.setdefault(m.findtext("name"), []).append((m.get("kind"), brief))
    return out


def list_rows(path, faults):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if not m or m.group(1) in BASE_KINDS:
                continue
            if m.group(1) not in KINDS:
                faults.append(f"{os.path.basename(path)}: kind VANTRO_{m.group(1)} is not described in {__file__}")
                continue
            rows.append(m.groups())
    if not rows:
        faults.append(f"{path}: no attribute rows")
    return rows


def check_lists(xml_dir, list_dir, faults):
    for entity, list_name in ENTITIES.items():
        full = "Inventory::Xcvr::" + entity
        own = members(xml_dir, full, faults)
        notifiee = members(xml_dir, full + "::NotifieeConst", faults)
        for kind, upper, lower in list_rows(os.path.join(list_dir, list_name), faults):
            made, callbacks = KINDS[kind]
            for pattern in made:
                name = pattern.format(n=lower, N=upper)
                if name not in own:
                    faults.append(f"{entity} page lacks {name} (from {list_name}: {lower})")
            for pattern in callbacks:
                name = pattern.format(n=lower, N=upper)
                if name not in notifiee:
                    faults.append(f"{entity}::NotifieeConst page lacks {name} (from {list_name}: {lower})")


def check_briefs(xml_dir, faults):
    for entity in ENTITIES:
        for cls in ("", "::NotifieeConst", "::Notifiee"):
            full = "Inventory::Xcvr::" + entity + cls
            for name, entries in members(xml_dir, full, faults).items():
                if name.startswith("~"):
                    continue
                for kind, brief in entries:
                    if kind == "function" and not brief:
                        faults.append(f"{full}::{name} has no description")


def check_named(html_dir, faults):
    page = os.path.join(html_dir, "classInventory_1_1Xcvr_1_1Slot.html")
    text = open(page, encoding="utf-8").read() if os.path.isfile(page) else ""
    for name in ("derivedNameIs", "onDerivedName"):
        if name not in text:
            faults.append(f"the Slot page does not name {name}")


HREF = re.compile(r'(?:href|src)="([^"#?]+)')


def check_links(html_dir, faults):
    for page in sorted(os.listdir(html_dir)):
        if not page.endswith(".html"):
            continue
        with open(os.path.join(html_dir, page), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in set(HREF.findall(text)):
            if re.match(r"^[a-z]+:", target):  # http:, https:, mailto:, javascript:
                continue
            if not os.path.exists(os.path.normpath(os.path.join(html_dir, target))):
                faults.append(f"{page} links to missing {target}")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_api_docs.py API_DOCS_DIR LIST_DIR")
    docs, list_dir = sys.argv[1], sys.argv[2]
    xml_dir, html_dir = os.path.join(docs, "xml"), os.path.join(docs, "html")
    faults = []
    check_lists(xml_dir, list_dir, faults)
    check_briefs(xml_dir, faults)
    check_named(html_dir, faults)
    check_links(html_dir, faults)
    for fault in faults:
        print("api docs: " + fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print("api docs: every member the attribute lists make is on its class page, each operation described, "
          "no broken link")


if __name__ == "__main__":
    main()
