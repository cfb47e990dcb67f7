#!/usr/bin/env python3
"""What the spell checker's dictionaries cost at start-up: the time enchant takes to load each
one (a fresh broker each round, as a start of the program has) and its size on disk.

bench/shell/spelling_load.py BUILD_DIR [ROUNDS]
"""
import ctypes
import os
import statistics
import sys
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-test")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
own = os.path.join(build, "share", "corvina")
# enchant reads the system data folders once per process, as the program sets them.
os.environ["XDG_DATA_DIRS"] = own + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/")

enchant = ctypes.CDLL("libenchant-2.so.2")
enchant.enchant_broker_init.restype = ctypes.c_void_p
enchant.enchant_broker_request_dict.restype = ctypes.c_void_p
enchant.enchant_broker_request_dict.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
enchant.enchant_broker_free.argtypes = [ctypes.c_void_p]
enchant.enchant_broker_free_dict.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
enchant.enchant_dict_check.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ssize_t]


def load_ms(tag):
    times = []
    for _ in range(rounds):
        broker = enchant.enchant_broker_init()
        start = time.perf_counter()
        found = enchant.enchant_broker_request_dict(broker, tag.encode())
        times.append((time.perf_counter() - start) * 1000)
        enchant.enchant_broker_free_dict(broker, found) if found else None
        enchant.enchant_broker_free(broker)
        if not found:
            return None
    return statistics.median(times)


def size_kb(tag):
    """The .aff and .dic files together, where enchant finds them first."""
    for folder in [os.path.join(own, "hunspell"), "/usr/share/hunspell"]:
        files = [os.path.join(folder, tag + ext) for ext in (".aff", ".dic")]
        if all(os.path.exists(f) for f in files):
            return sum(os.path.getsize(f) for f in files) / 1024
    return 0


print(f"load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
for tag in ["en_US", "und_CJK"]:
    ms = load_ms(tag)
    shown = "not installed" if ms is None else f"{ms:.1f} ms (median of {rounds})"
    print(f"{tag:8} {size_kb(tag):7.0f} KiB  load {shown}")
