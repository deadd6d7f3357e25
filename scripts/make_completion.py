#!/usr/bin/env python3
"""Writes fennrake's bash completion from the program's own --help.

    make_completion.py BINARY OUT

Completes the commands, every option the help lists, the values of options that list
them (--sort, --scope, --format), the log levels, and file or folder names where an
argument or option names a path.
"""

import shlex
import sys

from help_text import read_program

# Values the help does not list.
KNOWN_VALUES = {
    "--log-level": ["error", "warn", "info", "debug", "trace"],
    "--scope": ["posts", "likes", "bookmarks", "messages", "all"],
}
# Options and arguments that name a folder or a file.
FOLDERS = {"--db-path", "--prefix"}
FILES = {"paths", "path"}


def value_kind(entry):
    """How the value of an option or argument completes: words, "dirs", "files" or ""."""
    name = entry.long_name
    if entry.choices:
        return entry.choices
    if name in KNOWN_VALUES:
        return KNOWN_VALUES[name]
    if name in FOLDERS or entry.value == "DIR":
        return "dirs"
    if name in FILES:
        return "files"
    return ""


def case_arm(patterns, kind):
    pattern = "|".join(patterns)
    if kind == "dirs":
        action = "_fennrake_dirs"
    elif kind == "files":
        action = "_fennrake_files"
    elif kind:
        action = "_fennrake_words " + shlex.quote(" ".join(kind))
    else:
        action = ":"  # free text: nothing to offer
    return "      %s) %s; return ;;" % (pattern, action)


def completion(program):
    top_options = [n for e in program.top.entries("Options") for n in e.names]
    top_valued = [e for e in program.top.entries("Options") if e.value]
    commands = list(program.commands)
    out = [
        "# bash completion for fennrake, made from its --help when it was built.",
        "",
        "_fennrake_words() { mapfile -t COMPREPLY < <(compgen -W \"$1\" -- \"$cur\"); }",
        "_fennrake_files() {",
        "  compopt -o filenames 2>/dev/null",
        "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")",
        "}",
        "_fennrake_dirs() {",
        "  compopt -o filenames 2>/dev/null",
        "  mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")",
        "}",
        "",
        "_fennrake() {",
        "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
        "  local command= i word",
        "  COMPREPLY=()",
        "  # The command is the first word that is neither an option nor an option's value.",
        "  for ((i = 1; i < COMP_CWORD; i++)); do",
        "    word=${COMP_WORDS[i]}",
        "    case $word in",
    ]
    if top_valued:
        out.append("      %s) ((i++)) ;;" % "|".join(n for e in top_valued for n in e.names))
    out += [
        "      -*) ;;",
        "      *) command=$word; break ;;",
        "    esac",
        "  done",
        "  if [[ -z $command ]]; then",
        "    case $prev in",
    ]
    out += [case_arm(e.names, value_kind(e)) for e in top_valued]
    out += [
        "    esac",
        "    _fennrake_words %s" % shlex.quote(" ".join(top_options + commands)),
        "    return",
        "  fi",
        "  case $command in",
    ]
    for name, help_ in program.commands.items():
        options = [e for e in help_.entries("Options")]
        valued = [e for e in options if e.value]
        out.append("    %s)" % name)
        if valued:
            out.append("      case $prev in")
            out += ["  " + case_arm(e.names, value_kind(e)) for e in valued]
            out.append("      esac")
        words = [n for e in options for n in e.names]
        out.append("      if [[ $cur == -* ]]; then _fennrake_words %s; return; fi"
                   % shlex.quote(" ".join(words)))
        positionals = help_.entries("Positionals")
        if name == "help":
            out.append("      _fennrake_words %s" % shlex.quote(" ".join(commands)))
        elif positionals and value_kind(positionals[0]) in ("files", "dirs"):
            out.append("      _fennrake_%s" % value_kind(positionals[0]))
        out.append("      ;;")
    out += [
        "  esac",
        "}",
        "complete -F _fennrake fennrake",
    ]
    return "\n".join(out) + "\n"


def main():
    binary, target = sys.argv[1], sys.argv[2]
    text = completion(read_program(binary))
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
