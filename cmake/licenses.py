#!/usr/bin/env python3
"""Writes the licence texts the settings program hands out, from the copyright files Debian
installs for the packages the built programs really link.

  licenses.py --out DIR --product NAME --font-package PKG
              --font FILE NAME USE [--font ...] --extra PKG [--extra ...] PROGRAM...

The packages are those that own the shared libraries each PROGRAM names as NEEDED, plus the
--extra packages (static archives and header-only libraries leave no shared library behind).
"""
import argparse
import html
import os
import re
import subprocess
import sys


def run(argv):
    return subprocess.run(argv, check=False, capture_output=True, text=True)


def needed_packages(program):
    dynamic = run(["readelf", "-d", program])
    resolved = run(["ldd", program])
    if dynamic.returncode or resolved.returncode:
        sys.exit(f"licences: cannot read the libraries of {program}")
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", resolved.stdout, re.M))
    packages = set()
    for soname in re.findall(r"\(NEEDED\).*\[([^\]]+)\]", dynamic.stdout):
        path = paths.get(soname)
        if not path:
            sys.exit(f"licences: {soname} of {program} is not found")
        candidates = [path, os.path.realpath(path)]
        for p in list(candidates):
            if p.startswith("/usr/lib"):
                candidates.append(p[4:])
            elif p.startswith("/lib"):
                candidates.append("/usr" + p)
        for candidate in candidates:
            found = run(["dpkg-query", "-S", candidate])
            if found.returncode == 0:
                packages.add(found.stdout.split(":")[0].split(",")[0].strip())
                break
        else:
            sys.exit(f"licences: no package owns {path} ({soname} of {program})")
    return packages


def read_copyright(package):
    path = f"/usr/share/doc/{package}/copyright"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        sys.exit(f"licences: {package} has no {path}")


def license_kinds(text):
    kinds = []
    for expr in re.findall(r"^License:[ \t]*(.+)$", text, re.M):
        for part in re.split(r"[(),/]| or | and | with ", expr):
            part = part.strip()
            if part and part not in kinds:
                kinds.append(part)
    return kinds or ["other"]


COMMON = "/usr/share/common-licenses/"


def common_refs(text):
    refs = []
    for name in re.findall(re.escape(COMMON) + r"([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
        if name not in refs and os.path.isfile(COMMON + name):
            refs.append(name)
    return refs


def third_party_html(product, packages):
    versions = {}
    listed = run(["dpkg-query", "-W", "-f=${Package}=${Version}\n", *packages])
    for line in listed.stdout.splitlines():
        name, _, version = line.partition("=")
        versions[name] = version
    kinds_used = {}
    common_used = {}
    sections = []
    for package in packages:
        text = read_copyright(package)
        kinds = license_kinds(text)
        for kind in kinds:
            kinds_used.setdefault(kind, []).append(package)
        for name in common_refs(text):
            common_used.setdefault(name, []).append(package)
        sections.append(
            f'<section id="package-{html.escape(package)}">\n'
            f'<h3>{html.escape(package)}<span class="version">{html.escape(versions.get(package, ""))}</span></h3>\n'
            f'<p class="meta">Licenses: {html.escape(", ".join(kinds))}</p>\n'
            f"<pre>{html.escape(text)}</pre>\n</section>\n")
    overview = "".join(
        f'<li>{html.escape(kind)} <span class="count">({len(users)})</span></li>\n'
        for kind, users in sorted(kinds_used.items(), key=lambda kv: kv[0].lower()))
    common = []
    for name in sorted(common_used):
        with open(COMMON + name, encoding="utf-8", errors="replace") as f:
            text = f.read()
        common.append(
            f'<section id="license-{html.escape(name)}">\n<h3>{html.escape(name)}</h3>\n'
            f'<p class="meta">Used by: {html.escape(", ".join(common_used[name]))}</p>\n'
            f"<pre>{html.escape(text)}</pre>\n</section>\n")
    p = html.escape(product)
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{p} \u2014 open-source licenses</title>
<style>
body {{ font-family: sans-serif; margin: 0; background: #ffffff; color: #1d2330; line-height: 1.45; }}
main {{ max-width: 800px; margin: 0 auto; padding: 24px 16px 48px; }}
h1 {{ font-size: 1.6em; }} h2 {{ margin-top: 2em; }} h3 {{ margin-bottom: 0.2em; }}
.version, .count, .meta {{ color: #5a6478; font-weight: normal; }}
.version {{ margin-left: 0.5em; font-size: 0.8em; }}
pre {{ max-height: 200px; overflow: auto; padding: 10px; border: 1px solid #c9d1df;
      border-radius: 6px; background: #f4f6fa; white-space: pre-wrap; font-size: 0.85em; }}
@media (prefers-color-scheme: dark) {{
  body {{ background: #1b2130; color: #e6eaf2; }}
  .version, .count, .meta {{ color: #9aa4b8; }}
  pre {{ background: #232a3a; border-color: #3f4a62; }}
}}
</style>
</head>
<body>
<main>
<h1>Open-source licenses</h1>
<p>{p} is built on open-source software. This page lists the {len(packages)} packages this build
of {p} uses, with their copyright notices and license texts as the system that built it ships
them.</p>
<h2>Notices</h2>
<ul>
<li>The fonts and their licenses are listed in FONT-LICENSES.txt, the file distributed alongside this one.</li>
<li>Each package's text below is its copyright file as its Debian package installs it.</li>
<li>Long licenses that several packages point to are printed once, after the packages.</li>
</ul>
<h2>Overview of licenses</h2>
<ul>
{overview}</ul>
<h2>Packages</h2>
{"".join(sections)}<h2>Shared license texts</h2>
{"".join(common)}</main>
</body>
</html>
"""


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def field(paragraph, name):
    """The value of a field of a machine-readable copyright paragraph, folded lines undone."""
    m = re.search(rf"^{name}:[ \t]*(.*(?:\n[ \t].*)*)", paragraph, re.M)
    if not m:
        return None
    first, *rest = m.group(1).split("\n")
    lines = [first] + [("" if line.strip() == "." else line[1:]) for line in rest]
    return "\n".join(lines)


def font_licenses(product, package, fonts):
    text = read_copyright(package)
    pars = paragraphs(text)
    files_star = next(p for p in pars if re.match(r"Files:[ \t]*\*[ \t]*$", p, re.M))
    holders = field(files_star, "Copyright").split("\n")
    expression = field(files_star, "License").split("\n")[0].strip()
    texts = []
    for kind in re.split(r" and | or ", expression):
        kind = kind.strip()
        standalone = next(p for p in pars if re.match(rf"License:[ \t]*{re.escape(kind)}[ \t]*\n", p)
                          and not p.startswith("Files:"))
        body = field(standalone, "License").split("\n", 1)[1]
        texts.append(f"{kind}\n\n{body}\n")
        for name in common_refs(body):
            with open(COMMON + name, encoding="utf-8") as f:
                texts.append(f"The full text of {name}:\n\n{f.read()}")
    ruler = "=" * 64
    out = [f"{product} uses these fonts: {', '.join(name for _, name, _ in fonts)}.\n"]
    for file, name, use in fonts:
        out.append(f"\n{ruler}\n{name} \u2014 {os.path.basename(file)}, {use} \u2014 {expression}\n{ruler}\n\n")
        out.append("".join(f"Copyright {h.strip()}\n" for h in holders if h.strip()))
        out.append("\n" + "\n".join(texts))
    return "".join(out).replace("\r\n", "\n").replace("\n", "\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--font-package", required=True)
    parser.add_argument("--font", nargs=3, action="append", default=[])
    parser.add_argument("--extra", action="append", default=[])
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    packages = set(args.extra)
    for program in args.programs:
        packages |= needed_packages(program)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "THIRD-PARTY-LICENSES.html"), "w", encoding="utf-8", newline="\n") as f:
        f.write(third_party_html(args.product, sorted(packages)))
    with open(os.path.join(args.out, "FONT-LICENSES.txt"), "w", encoding="utf-8", newline="") as f:
        f.write(font_licenses(args.product, args.font_package, args.font))


if __name__ == "__main__":
    main()
