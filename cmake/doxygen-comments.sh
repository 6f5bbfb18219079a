#!/bin/sh
# Doxygen input filter: a plain // comment line documents the declaration
# that follows it, as a /// line would.
exec sed -e 's|^\([[:space:]]*\)// |\1/// |' -e 's|^\([[:space:]]*\)//$|\1///|' "$1"
