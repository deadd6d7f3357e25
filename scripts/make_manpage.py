#!/usr/bin/env python3
"""Writes fennrake's man page from the program's own --help.

    make_manpage.py BINARY OUT

Every command, option and argument the help lists appears in the page with its help
text, so the two cannot drift apart.
"""

import sys

from help_text import Help, read_program


def roff(text):
    """Text for a roff line: backslashes and dashes escaped, no line read as a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + line) if line[:1] in (".", "'") else line
                     for line in text.split("\n"))


def option_heading(entry):
    names = ", ".join("\\fB" + roff(name) + "\\fR" for name in entry.names)
    if entry.value:
        names += " \\fI" + roff(entry.value) + "\\fR"
    return names


def sentence(text):
    text = text.strip()
    return text if not text or text.endswith(".") else text + "."


def option_text(entry):
    text = sentence(entry.text)
    if entry.choices:
        text += (" " if text else "") + "One of: " + ", ".join(entry.choices) + "."
    if entry.env:
        text += (" " if text else "") + "Also read from the environment variable " + entry.env + "."
    return roff(text)


def entries(out, help_, section, positional=False):
    for entry in help_.entries(section):
        out.append(".TP")
        if positional:
            name = "\\fI" + roff(entry.names[0]) + "\\fR" + (" ..." if entry.many else "")
            out.append(name)
            text = entry.text or ("required" if entry.required else "optional")
            out.append(roff(text))
        else:
            out.append(option_heading(entry))
            out.append(option_text(entry))


def manpage(program):
    about_lines = program.top.about.split("\n")
    summary = next(line for line in about_lines if line.strip())
    out = [
        '.TH FENNRAKE 1 "" "' + roff(program.version) + '" "User Commands"',
        ".SH NAME",
        "fennrake \\- " + roff(summary.strip()),
        ".SH SYNOPSIS",
        ".B fennrake",
        roff(program.top.usage.split(" ", 1)[1] if " " in program.top.usage else ""),
    ]
    for command, help_ in program.commands.items():
        out += [".br", ".B fennrake " + roff(command),
                roff(help_.usage.split(" ", 2)[2] if help_.usage.count(" ") >= 2 else "")]
    out += [".SH DESCRIPTION", ".nf"]
    out += [roff(line) for line in about_lines if line != summary]
    out += [".fi", ".PP",
            "Without a command, fennrake starts the web interface and opens it in the browser.",
            ".SH OPTIONS",
            "These come before the command."]
    entries(out, program.top, "Options")
    out.append(".SH COMMANDS")
    for command, help_ in program.commands.items():
        out += [".SS " + roff(command), roff(help_.about.strip() or command)]
        if help_.entries("Positionals"):
            out += [".PP", "Arguments:", ".RS"]
            entries(out, help_, "Positionals", positional=True)
            out.append(".RE")
        options = [e for e in help_.entries("Options")
                   if e.long_name not in ("--help", "--version")]
        if options:
            out += [".PP", "Options:", ".RS"]
            entries(out, Help(help_.about, help_.usage, {"Options": options}), "Options")
            out.append(".RE")
    out += [
        ".PP",
        "Every command also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR and \\fB\\-V\\fR, "
        "\\fB\\-\\-version\\fR.",
        ".SH ENVIRONMENT",
        ".TP", ".B FR_DB_PATH", "The database folder, when \\fB\\-\\-db\\-path\\fR is not given.",
        ".TP", ".B FENNRAKE_LOG",
        "What is logged, e.g. \\fBdebug\\fR or \\fBinfo,fennrake::db=debug\\fR; overrides "
        "\\fB\\-\\-log\\-level\\fR.",
        ".SH FILES",
        ".TP", ".I ~/.local/share/fennrake/db",
        "The database (under \\fB$XDG_DATA_HOME\\fR when set). Installing or removing the "
        "package never touches it.",
        ".SH SEE ALSO",
        "The web interface: \\fBfennrake serve \\-\\-open\\fR.",
    ]
    return "\n".join(out) + "\n"


def main():
    binary, target = sys.argv[1], sys.argv[2]
    text = manpage(read_program(binary))
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
