"""Checks a JSON dump against the text dump of the same inventory.

    json_dump.py DUMP.json DUMP.txt

Reads the JSON with the standard parser, checks its documented shape (the
members and their order), renders the text dump from it and compares that
with the program's own text dump, so that the two forms are known to carry
the same content.  JSON Lines (one record object a line, as the decoder
writes) are checked with --lines instead: every line parses and has the
record members.
"""
import json
import sys


def fail(message):
    print("json_dump.py:", message)
    sys.exit(1)


def text_of(dump):
    out = []
    for e in dump["entities"]:
        if list(e)[:4] != ["path", "ref", "type", "attributes"]:
            fail("entity members out of order: %s" % list(e))
        out.append("%s (%s)" % (e["ref"], e["type"]))
        for a in e["attributes"]:
            if "error" in a:
                out.append("  %s: (%s)" % (a["name"], a["error"]))
            elif "entries" in a:
                out.append("  %s: %d entries" % (a["name"], len(a["entries"])))
                out.extend("    %s: %s" % (x["key"], x["value"]) for x in a["entries"])
            else:
                out.append("  %s: %s" % (a["name"], a["value"]))
        if "referredBy" in e:
            out.append("  referredBy: %d entries" % len(e["referredBy"]))
            out.extend("    %s %s[%s]" % (r["ref"], r["attribute"], r["key"]) for r in e["referredBy"])
    return "\n".join(out) + "\n"


def main():
    if sys.argv[1] == "--lines":
        with open(sys.argv[2]) as f:
            lines = [l for l in f.read().splitlines() if l]
        for l in lines:
            r = json.loads(l)
            if "n" not in r or "kind" not in r:
                fail("record without n or kind: %s" % l)
        print("%d records" % len(lines))
        return
    with open(sys.argv[1]) as f:
        dump = json.load(f)
    if dump.get("format") != "vantro-dump" or dump.get("version") != 1:
        fail("not a version 1 dump: %s" % {k: dump.get(k) for k in ("format", "version")})
    with open(sys.argv[2]) as f:
        expected = f.read()
    got = text_of(dump)
    if got != expected:
        fail("the text rebuilt from the JSON differs:\n" + got)
    # And back: serialising what was parsed gives the same structure.
    if json.loads(json.dumps(dump)) != dump:
        fail("the JSON does not round-trip")


main()
