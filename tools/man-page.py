#!/usr/bin/env python3
"""Writes float-sim's man page from its own --help and --version, so the two
never disagree (in the manner of help2man, without its dependency).

usage: tools/man-page.py FLOAT_SIM OUT.1

Layout of --help that it relies on: a usage line, description lines, then
option lines ("  --opt VALUE   text", continued by lines indented to the
text column), then paragraphs, then "Exit status:" with "  N    text" lines.
"""
import re
import subprocess
import sys


def roff(text):
    """Escapes text for a roff line."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    sim, out = sys.argv[1:]
    help_text = subprocess.run([sim, "--help"], capture_output=True, text=True, check=True).stdout
    version = subprocess.run([sim, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    lines = help_text.rstrip("\n").split("\n")

    usage = lines[0]
    i = 1
    description = []
    while i < len(lines) and lines[i].strip():
        description.append(lines[i])
        i += 1
    while i < len(lines) and not lines[i].strip():
        i += 1

    # Options: a line at two spaces starts one; deeper lines continue it,
    # with their indentation kept (a list inside an option, as --at's events).
    options = []
    while i < len(lines) and lines[i].strip():
        line = lines[i]
        if re.match(r"^  \S", line):
            m = re.match(r"^  (\S.*?)(?:\s{2,}(.*))?$", line)
            column = line.index(m.group(2)) if m.group(2) else None
            options.append([m.group(1), [(0, m.group(2))] if m.group(2) else [], column])
        else:
            opt = options[-1]
            if opt[2] is None:
                opt[2] = len(line) - len(line.lstrip())
            opt[1].append((len(line) - len(line.lstrip()) - opt[2], line.strip()))
        i += 1

    paragraphs, exit_status = [], []
    current = []
    in_exit = False
    for line in lines[i:]:
        if line.strip() == "Exit status:":
            in_exit = True
            continue
        if in_exit:
            m = re.match(r"^\s+(\d+)\s+(.*)$", line)
            if m:
                exit_status.append((m.group(1), m.group(2)))
            continue
        if line.strip():
            current.append(line.strip())
        elif current:
            paragraphs.append(" ".join(current))
            current = []
    if current:
        paragraphs.append(" ".join(current))

    synopsis = usage.split("usage:", 1)[-1].strip()
    page = [
        '.TH FLOAT\\-SIM 1 "" "float-sim %s" "User Commands"' % version,
        ".SH NAME",
        "float\\-sim \\- " + roff(description[0].rstrip(".").lower() if description else "the simulated float"),
        ".SH SYNOPSIS",
        ".B " + roff(synopsis),
        ".SH DESCRIPTION",
    ]
    for d in description:
        page.append(roff(d))
    page.append(".SH OPTIONS")
    for name, text, _ in options:
        page.append(".TP")
        page.append(".B " + roff(name))
        in_list = False
        for depth, t in text:
            if depth == 0:
                if in_list:
                    page += [".RE", ".IP"]
                    in_list = False
                page.append(roff(t))
            elif depth <= 2 and re.match(r"^\S.*?\s{2,}\S", t):
                if not in_list:
                    page.append(".RS")
                    in_list = True
                term, desc = re.split(r"\s{2,}", t, maxsplit=1)
                page += [".TP", ".B " + roff(term), roff(desc)]
            else:
                page.append(roff(t))
        if in_list:
            page.append(".RE")
    if paragraphs:
        page.append(".SH NOTES")
        for p in paragraphs:
            page.append(".PP")
            page.append(roff(p))
    if exit_status:
        page.append(".SH EXIT STATUS")
        for code, text in exit_status:
            page.append(".TP")
            page.append(".B " + code)
            page.append(roff(text))
    page += [
        ".SH FILES",
        ".TP",
        ".B @FILE",
        "a scenario file: arguments, one or more a line, with # comments",
        ".SH SEE ALSO",
        ".BR mtools (1),",
        ".BR qemu\\-img (1),",
        ".BR gpsd (8)",
    ]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
