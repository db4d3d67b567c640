#!/usr/bin/env python3
"""Writes the component notices document of the desktop program: the fonts
and icons shipped in assets/fonts, then every Debian package that provides
a library the program links (ldd of the built binary, dpkg -S, dpkg-query)
or builds in (header-only and static ones), each with its version and its
copyright file.

usage: make-notices.py <built quorvex binary> <output .md>
"""
import os
import subprocess
import sys


def linked_packages(binary):
    out = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        parts = line.split("=>")
        target = (parts[1] if len(parts) > 1 else parts[0]).strip().split(" (")[0].strip()
        if target.startswith("/"):
            paths.append(os.path.realpath(target))
            paths.append(target)
    pkgs = set()
    for p in paths:
        r = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        if r.returncode == 0:
            for line in r.stdout.splitlines():
                pkgs.add(line.split(":")[0].split(",")[0].strip())
    return sorted(pkgs)


# Built in without a shared library of their own (header-only or static):
# one file each package installs.
BUILT_IN = ["/usr/include/imgui/imgui.h", "/usr/include/eigen3/Eigen/Core", "/usr/include/nlohmann/json.hpp"]


def built_in_packages():
    pkgs = set()
    for p in BUILT_IN:
        r = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        if r.returncode == 0:
            pkgs.add(r.stdout.split(":")[0].split(",")[0].strip())
    return pkgs


def version(pkg):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True)
    return r.stdout.strip() or "unknown"


def copyright_text(pkg):
    base = pkg.split(":")[0]
    for p in (f"/usr/share/doc/{base}/copyright",):
        if os.path.exists(p):
            with open(p, encoding="utf-8", errors="replace") as f:
                return f.read()
    return "(no copyright file installed)\n"


def main():
    binary, out = sys.argv[1], sys.argv[2]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lines = ["# Third-party components", "",
             "Every outside component built into Quorvex, with its version and licence.", ""]
    fonts = os.path.join(root, "assets", "fonts")
    lines += ["## Fonts and icons", ""]
    for name in sorted(os.listdir(fonts)):
        if name.endswith(".txt"):
            lines += [f"### {name}", ""]
            with open(os.path.join(fonts, name), encoding="utf-8", errors="replace") as f:
                lines += f.read().splitlines()
            lines.append("")
    lines += ["## Libraries", ""]
    for pkg in sorted(set(linked_packages(binary)) | built_in_packages()):
        lines += [f"### {pkg} {version(pkg)}", ""]
        lines += copyright_text(pkg).splitlines()
        lines.append("")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines).rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
