#!/usr/bin/env python3
"""The options (and commands) a program's --help lists are the ones its man page describes.

Usage: man_matches_help.py PROGRAM PAGE.scd
Both sides are read as they stand, so that a new option needs only its lines in --help and in
the man page. Options: the lines of --help that start with two blanks and a dash, and the
"*--option*" lines of the page's OPTIONS section. Commands (when --help has a "Commands" section):
its two-blank lines, and the first column of the page's COMMANDS table.
"""
import re
import subprocess
import sys


def help_sides(text):
    options, commands = set(), set()
    in_commands = False
    for line in text.splitlines():
        if re.match(r"^\S", line):
            in_commands = line.startswith("Commands")
            continue
        m = re.match(r"^  (\S.*?)(\s{2,}|$)", line)
        if not m:
            continue
        left = m.group(1)
        if left.startswith("-"):
            options.update(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", left))
        elif in_commands:
            commands.add(left.split()[0])
    return options, commands


def page_sides(text):
    options, commands = set(), set()
    section = ""
    for line in text.splitlines():
        if line.startswith("# "):
            section = line[2:].strip()
            continue
        if section == "OPTIONS" and line.startswith("*-"):
            options.update(re.findall(r"\*(--?[a-z][a-z-]*)\*", line))
        elif section == "COMMANDS" and line.startswith("|"):
            commands.add(line[1:].split()[0])
    return options, commands


def main():
    program, page = sys.argv[1], sys.argv[2]
    out = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    help_options, help_commands = help_sides(out)
    with open(page, encoding="utf-8") as f:
        page_options, page_commands = page_sides(f.read())
    problems = []
    for what, in_help, in_page in (("option", help_options, page_options),
                                   ("command", help_commands, page_commands)):
        for name in sorted(in_help - in_page):
            problems.append(f"{what} {name} is in --help but not in {page}")
        for name in sorted(in_page - in_help):
            problems.append(f"{what} {name} is in {page} but not in --help")
    if not help_options:
        problems.append("no options found in --help")
    for p in problems:
        print(p)
    print(f"{len(help_options)} options, {len(help_commands)} commands compared")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
