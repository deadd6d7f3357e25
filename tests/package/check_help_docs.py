#!/usr/bin/env python3
"""The man page and the bash completion against the program's --help.

    check_help_docs.py BINARY MANPAGE COMPLETION

Reads the raw help of the program and of each command on its own (not through the
generators' parser), and fails when a command or option of the help is missing from the
man page or the completion, when the man page names an option no help lists, or when the
completion offers the wrong words where a user presses Tab.
"""

import os
import re
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(*args, env=None):
    return subprocess.run(args, capture_output=True, text=True, timeout=60,
                          env=env).stdout


def help_of(binary, *command):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, ASAN_OPTIONS="detect_leaks=0")
        return run(binary, *command, "--help", env=env)


OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z-]*)")


def options_in(text):
    return set(OPTION.findall(text))


def commands_in(help_text):
    section = help_text.split("\nSubcommands:\n", 1)[1]
    return [line.split()[0] for line in section.split("\n")
            if line.startswith("  ") and not line.startswith("   ")]


def complete(completion, words):
    """What bash offers for the command line `words` (the last one being typed)."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _fennrake; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    return set(filter(None, run("bash", "-c", script, "bash", completion, "fennrake",
                                *words).split("\n")))


def main():
    binary, manpage, completion = sys.argv[1:4]
    with open(manpage, encoding="utf-8") as f:
        man = f.read()
    # The page's text as man shows it: roff's escaped dashes and backslashes read back.
    man_text = man.replace("\\-", "-").replace("\\e", "\\").replace("\\fB", "") \
        .replace("\\fR", "").replace("\\fI", "")
    with open(completion, encoding="utf-8") as f:
        comp = f.read()

    top = help_of(binary)
    commands = commands_in(top)
    check(len(commands) >= 6, "the help lists the commands: %s" % commands)
    helps = {"": top}
    for command in commands:
        if command != "help":
            helps[command] = help_of(binary, command)
    all_options = set()
    for command, text in helps.items():
        options = options_in(text.split("Usage:", 1)[1])
        all_options |= options
        check(text.strip() != "", "%s --help says something" % command)
        for option in sorted(options):
            check(option in man_text, "man page lacks %s of %r" % (option, command or "fennrake"))
            check(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), comp),
                  "completion lacks %s of %r" % (option, command or "fennrake"))
    for command in commands:
        check(re.search(r"^\.SS %s$" % command, man, re.M), "man page lacks command %s" % command)
        check(re.search(r"^    %s\)$" % command, comp, re.M), "completion lacks command %s" % command)
    for option in sorted(options_in(man_text)):
        check(option in all_options, "man page names %s, which no --help lists" % option)

    # What a user gets on pressing Tab.
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "sub"))
        open(os.path.join(folder, "archive.zip"), "w").close()
        cases = [
            (["se"], {"search", "serve"}),
            (["--re"], {"--recreate"}),
            (["--log-level", "d"], {"debug"}),
            (["search", "--sort", ""], {"time", "time_asc", "media", "media_asc"}),
            (["search", "--format", "t"], {"text"}),
            (["-d", "/x", "search", "--li"], {"--limit"}),
            (["import", folder + "/arc"], {folder + "/archive.zip"}),
            (["export", folder + "/s"], {folder + "/sub"}),
            (["install", "--prefix", folder + "/"], {folder + "/sub"}),
            (["--db-path", folder + "/a"], set()),
            (["help", "im"], {"import"}),
            (["search", ""], set()),
        ]
        if "--scope" in options_in(helps.get("search", "")):
            cases.append((["search", "--scope", ""],
                          {"posts", "likes", "bookmarks", "messages", "all"}))
        for words, expected in cases:
            got = complete(completion, words)
            check(got == expected, "Tab after %r offers %s, not %s" % (words, sorted(got),
                                                                      sorted(expected)))

    # man itself reads the page without a warning, when it is installed.
    if subprocess.run(["sh", "-c", "command -v man"], capture_output=True).returncode == 0:
        rendered = subprocess.run(
            ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", manpage],
            capture_output=True, text=True, env=dict(os.environ, MANROFFSEQ="", MANWIDTH="80"))
        check(rendered.returncode == 0 and rendered.stderr == "",
              "man warns about the page: %s" % rendered.stderr)

    for failure in failures:
        print("FAIL:", failure)
    print("%d commands, %d options checked; %d failures" % (len(commands), len(all_options),
                                                              len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
