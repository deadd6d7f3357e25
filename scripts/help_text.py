"""Reads fennrake's own --help: the commands, their options and arguments.

The man page (make_manpage.py) and the bash completion (make_completion.py) are made from
it at build time, so that neither can say something the program does not do.
"""

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field


@dataclass
class Entry:
    """One line of a help section: an option, an argument or a command."""

    names: list            # "-d", "--db-path"; or the argument or command name
    value: str = ""        # what the option takes ("TEXT", "N", "ORDER"), "" for a flag
    choices: list = field(default_factory=list)  # the values it accepts, when listed
    env: str = ""          # the environment variable it is read from
    required: bool = False
    many: bool = False     # takes any number of values
    text: str = ""         # its help text

    @property
    def long_name(self):
        return next((n for n in self.names if n.startswith("--")), self.names[-1])


@dataclass
class Help:
    """The --help of the program or of one command."""

    about: str
    usage: str
    sections: dict  # section title ("Options", "Positionals", "Subcommands") -> [Entry]

    def entries(self, section):
        return self.sections.get(section, [])


@dataclass
class Program:
    version: str
    top: Help
    commands: dict  # command name -> Help (its own --help), in the order the help lists them


ENTRY = re.compile(r"^  (\S.*?)(?: {2,}(.*))?$")


def parse_entry(usage, text):
    tokens = usage.split(" ")
    entry = Entry(names=tokens[0].split(","), text=text.strip())
    for token in tokens[1:]:
        if token == "REQUIRED":
            entry.required = True
        elif token == "...":
            entry.many = True
        elif token.startswith("(Env:"):
            entry.env = token[len("(Env:"):].rstrip(")")
        elif token.startswith("Excludes:") or token.startswith("Needs:") or token.startswith("-"):
            break
        elif not entry.value:
            value, _, choices = token.partition(":")
            entry.value = value.partition("=")[0]
            if choices.startswith("{") and choices.endswith("}"):
                entry.choices = choices[1:-1].split(",")
    return entry


def parse_help(text):
    """Splits CLI11's help text into its about text, usage line and sections."""
    lines = text.split("\n")
    usage_at = next(i for i, line in enumerate(lines) if line.startswith("Usage:"))
    about = "\n".join(lines[:usage_at]).strip("\n")
    usage = lines[usage_at][len("Usage:"):].strip()
    sections = {}
    current = None
    for line in lines[usage_at + 1:]:
        if re.match(r"^[A-Z][A-Za-z ]*:$", line):
            current = sections.setdefault(line[:-1], [])
            continue
        if current is None or not line.strip():
            continue
        match = ENTRY.match(line)
        if match:
            current.append(parse_entry(match.group(1), match.group(2) or ""))
        elif current:  # a description on lines of its own
            sep = " " if current[-1].text else ""
            current[-1].text += sep + line.strip()
    return Help(about, usage, sections)


def run(binary, *args):
    # --help never opens the database; a home of its own keeps even that certain.
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME="", XDG_CONFIG_HOME="",
                   FR_DB_PATH="", ASAN_OPTIONS="detect_leaks=0")
        env = {k: v for k, v in env.items() if v != ""}
        done = subprocess.run([binary, *args], env=env, capture_output=True, text=True,
                              check=True, timeout=60)
    return done.stdout


def read_program(binary):
    top = parse_help(run(binary, "--help"))
    commands = {}
    for entry in top.entries("Subcommands"):
        name = entry.names[0]
        commands[name] = parse_help(run(binary, name, "--help")) if name != "help" else \
            Help(entry.text, "fennrake help [COMMAND]",
                 {"Positionals": [Entry(["COMMAND"], text="the command to describe")]})
        if not commands[name].about.strip():
            commands[name].about = entry.text
    version = run(binary, "--version").strip()
    return Program(version, top, commands)
