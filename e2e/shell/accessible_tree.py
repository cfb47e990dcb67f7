#!/usr/bin/env python3
"""Prints the accessible objects of one application, as a screen reader reads them over AT-SPI.

accessible_tree.py NAME: one JSON object {"apps": [...], "nodes": [{"role", "name", "depth"}]}
with the names of every application on the accessibility bus and the objects of the one called
NAME, depth first (none when it is not there yet).
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 4000
MAX_DEPTH = 60


def walk(node, depth, out):
    if node is None or len(out) >= MAX_NODES or depth > MAX_DEPTH:
        return
    try:
        out.append({"role": node.get_role_name(), "name": node.get_name() or "", "depth": depth})
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return  # gone while read
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        walk(child, depth + 1, out)


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    apps, nodes = [], []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        name = app.get_name() or ""
        apps.append(name)
        if name == wanted:
            walk(app, 0, nodes)
    print(json.dumps({"apps": apps, "nodes": nodes}, ensure_ascii=False))


if __name__ == "__main__":
    main()
