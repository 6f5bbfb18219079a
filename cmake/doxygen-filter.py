#!/usr/bin/env python3
"""Doxygen input filter: lets the API reference see the headers as the
compiler sees them, and read their plain comments as documentation.

    doxygen-filter.py INCLUDE_DIR... FILE

A file that is not a header (*.h) passes unchanged.  In a header:

- An `#include` of an attribute list (`<.../*.def>`, found in the include
  directories) is replaced by the list's text, so that Doxygen's own
  preprocessor expands its rows with the macros the header defines just
  before: the accessors, mutators and callbacks made from the lists appear
  on their class pages, each with the one-line contract written in the
  macro.  (Doxygen reads an included file for its macros only.)  The list's
  own comments are dropped: they describe the list, not a member.
- A whole-line `//` comment documents what follows it, as `///` would
  (a section rule, "// --- name ---", stays a plain comment).  Its
  text is taken literally: characters that Doxygen would read as commands,
  HTML or links are escaped, except inside `code spans`.
- A header's leading comment becomes the description of the class it
  names on its first line ("// Ns::Class: ...") when the header defines that
  class, and of the file otherwise.

Writes the result to standard output; the lines keep their numbers except
after an inlined list (and one more after a leading comment).
"""
import os
import re
import sys

DEF_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+\.def)[>"]')
COMMENT = re.compile(r"^(\s*)//(?!/)(.*)$")
SPECIAL = re.compile(r"([\\@<>#&%$])")


def escape(text, in_code):
    """Escapes Doxygen's special characters outside backtick spans.
    Returns the escaped text and whether a code span is still open."""
    out = []
    for i, part in enumerate(text.split("`")):
        if i > 0:
            out.append("`")
            in_code = not in_code
        if not in_code:
            # A scope after a template argument list ("Map<K>::find") is
            # no link Doxygen could resolve: its "::" is written literally.
            part = SPECIAL.sub(r"\\\1", part).replace("\\>::", "\\>\\::")
        out.append(part)
    return "".join(out), in_code


def find_include(name, include_dirs):
    for d in include_dirs:
        path = os.path.join(d, name)
        if os.path.isfile(path):
            return path
    return None


def list_text(path):
    """The directives and rows of an attribute list, without its comments."""
    lines = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if COMMENT.match(line) or not line.strip():
                continue
            lines.append(line)
    return lines


def class_named(first_line, source):
    """The class a header's first comment line names, when the header
    defines it."""
    m = re.match(r"^//\s*((?:\w+::)*(\w+)):\s", first_line)
    if not m:
        return None
    full, last = m.group(1), m.group(2)
    # class Last {  /  class Outer::Last : public ... {  (not a declaration)
    pattern = r"^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(?:\w+::)*" + last + r"\b[^;]*$"
    if re.search(pattern, source, re.MULTILINE):
        return full
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: doxygen-filter.py INCLUDE_DIR... HEADER")
    include_dirs, path = sys.argv[1:-1], sys.argv[-1]
    with open(path, encoding="utf-8") as f:
        source = f.read()
    if not path.endswith(".h"):
        sys.stdout.write(source)
        return
    lines = source.split("\n")
    out = []

    # The leading comment block.
    lead = []
    while len(lead) < len(lines) and COMMENT.match(lines[len(lead)]):
        lead.append(lines[len(lead)])
    if lead:
        target = class_named(lead[0], source)
        out.append("/** \\class " + target if target else "/** \\file")
        in_code = False
        for line in lead:
            text, in_code = escape(COMMENT.match(line).group(2), in_code)
            out.append(" *" + text)
        out[-1] += " */" + (" /** \\file */" if target else "")

    in_code = False
    for line in lines[len(lead):]:
        m = DEF_INCLUDE.match(line)
        if m:
            found = find_include(m.group(1), include_dirs)
            if found:
                out.extend(list_text(found))
                continue
        m = COMMENT.match(line)
        if m and not m.group(2).strip().startswith("---"):
            text, in_code = escape(m.group(2), in_code)
            out.append(m.group(1) + "///" + text)
            continue
        in_code = False
        out.append(line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
