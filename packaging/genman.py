#!/usr/bin/env python3
"""Manual pages and bash completion made from the programs' own --help texts.

The --help texts are the one source: the pages and the completion are made from them at build
time, so that they never say something the programs do not.

    genman.py corvina-pkq PROGRAM VERSION OUT.1
    genman.py pkqtool PROGRAM VERSION OUT.1 COMPLETION_OUT
"""
import datetime
import os
import re
import subprocess
import sys


def run(program, *args):
    # No display, no configuration of the user's, and no leak report of a sanitizer build.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CORVINA_PKQ_CONFIG=os.devnull,
               ASAN_OPTIONS="detect_leaks=0")
    done = subprocess.run([program, *args], capture_output=True, text=True, env=env, check=False)
    if done.returncode not in (0, 2) or not done.stdout.strip():
        sys.exit(f"genman: {program} {' '.join(args)} gave no help text (exit {done.returncode})")
    return done.stdout


def roff(text):
    """Escapes text for roff: backslashes, and control characters at the start of a line."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + line) if line.startswith((".", "'")) else line for line in text.split("\n"))


def header(name, version, summary):
    date = datetime.datetime.fromtimestamp(
        int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or datetime.datetime.now().timestamp(),
        tz=datetime.timezone.utc).strftime("%Y-%m-%d")
    return (f'.TH {name.upper()} 1 "{date}" "{name} {version}" "Corvina Packed Query"\n'
            f".SH NAME\n{roff(name)} \\- {roff(summary)}\n")


def preformatted(lines):
    body = "\n".join(lines).strip("\n")
    return f".PP\n.nf\n{roff(body)}\n.fi\n" if body else ""


def paragraphs(lines):
    out, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line.strip())
        elif current:
            out.append(".PP\n" + roff(" ".join(current)) + "\n")
            current = []
    return "".join(out)


def option_items(lines):
    """Lines "  --name  text" with continuation lines below them, as .TP items."""
    out, term, text = [], None, []
    for line in lines + [""]:
        m = re.match(r"^  (-\S+(?: \S+)?)\s{2,}(.*)$", line)
        if m or not line.strip():
            if term:
                out.append(f".TP\n.B {roff(term)}\n{roff(' '.join(text))}\n")
            term, text = (m.group(1), [m.group(2).strip()]) if m else (None, [])
        elif term:
            text.append(line.strip())
    return "".join(out)


FILES_AND_SEE_ALSO = """.SH FILES
.TP
.I $XDG_CONFIG_HOME/corvina\\-pkq/corvina\\-pkq.ini
The configuration file (section GenParm) when CORVINA_PKQ_CONFIG is not set; the README of the
installation (/usr/share/doc/corvina\\-pkq) lists its keys.
.SH SEE ALSO
"""


def corvina_page(program, version):
    text = run(program, "--help").rstrip("\n").split("\n")
    usage, rest = [], []
    for i, line in enumerate(text):
        if line.startswith(("Usage:", "       ")) and not rest:
            usage.append(line)
        else:
            rest = text[i:]
            break
    description = [line for line in rest if not line.startswith("  ")]
    options = [line for line in rest if line.startswith("  ")]
    synopsis = [re.sub(r"^(Usage:)?\s*", "", u) for u in usage]
    page = header("corvina-pkq", version, "runs prepared SQL against databases, with a window or unattended")
    page += ".SH SYNOPSIS\n" + "".join(
        f".B {roff(s.split('  ')[0].strip())}\n.br\n" for s in synopsis if s)
    page += ".SH DESCRIPTION\n" + "".join(f".TP\n.B {roff(s.split('  ')[0].strip())}\n{roff(s.split('  ', 1)[1].strip())}\n"
                                          for s in synopsis if "  " in s)
    page += paragraphs(description)
    page += ".SH OPTIONS\n" + option_items(options)
    page += ".SH ENVIRONMENT\n.TP\n.B CORVINA_PKQ_CONFIG\nThe configuration file to use.\n"
    page += FILES_AND_SEE_ALSO + ".BR pkqtool (1)\n"
    return page


def pkqtool_help(program):
    """The parts of pkqtool --help: summary, usage lines, commands, usage blocks, environment."""
    lines = run(program, "--help").rstrip("\n").split("\n")
    summary = lines[0].split(" - ", 1)[1]
    usage = [l.strip().replace("usage: ", "") for l in lines if l.startswith(("usage:", "       pkqtool"))]
    commands, blocks, environment = {}, {}, []
    section, current = None, None
    for line in lines[1:]:
        if line == "commands:":
            section = "commands"
        elif line == "environment:":
            section = "environment"
        elif section == "commands" and re.match(r"^  \S", line):
            name, text = line.strip().split(None, 1)
            commands[name] = text
        elif re.match(r"^pkqtool [a-z0-9]+", line):
            section = "blocks"
            current = line.split()[1]
            blocks[current] = [line]
        elif section == "blocks" and current:
            blocks[current].append(line)
        elif section == "environment" and line.strip():
            environment.append(line)
    return summary, usage, commands, blocks, environment


def pkqtool_page(program, version):
    summary, usage, commands, blocks, environment = pkqtool_help(program)
    page = header("pkqtool", version, summary)
    page += ".SH SYNOPSIS\n" + "".join(f".B {roff(u)}\n.br\n" for u in usage)
    page += (".SH DESCRIPTION\n.PP\n"
             "pkqtool makes, checks and runs packed queries, exports query results and calls the core "
             "services of Corvina Packed Query from a shell or a script, without a window.\n"
             ".SH COMMANDS\n")
    page += "".join(f".TP\n.B {roff(name)}\n{roff(text)}\n" for name, text in commands.items())
    for name in commands:
        if name in blocks:
            page += f".SS {roff(name)}\n" + preformatted(blocks[name])
    page += ".SH ENVIRONMENT\n" + option_items(environment)
    page += ".SH EXIT STATUS\n.PP\n0 on success, 1 when the work failed, 2 for bad arguments " \
            "(each command's text above says more).\n"
    page += FILES_AND_SEE_ALSO + ".BR corvina\\-pkq (1)\n"
    return page, commands, blocks


def completion(program, commands, blocks):
    services = [l.split("\t")[0] for l in run(program, "services").split("\n") if l.strip()]
    cases = []
    for name in commands:
        options = sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", "\n".join(blocks.get(name, [])))))
        options.append("--help")
        cases.append(f"        {name}) opts='{' '.join(options)}' ;;")
    return f"""# bash completion for pkqtool, made from its --help text
_pkqtool()
{{
    local cur prev cmd opts
    cur="${{COMP_WORDS[COMP_CWORD]}}"
    prev="${{COMP_WORDS[COMP_CWORD-1]}}"
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W '{' '.join(commands)} --help --version' -- "$cur"))
        return
    fi
    cmd="${{COMP_WORDS[1]}}"
    if [ "$cmd" = call ] && [ "$COMP_CWORD" -eq 2 ]; then
        COMPREPLY=($(compgen -W '{' '.join(services)}' -- "$cur"))
        return
    fi
    case "$cmd" in
{chr(10).join(cases)}
        *) opts='' ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}}
complete -o filenames -F _pkqtool pkqtool
"""


def main():
    kind, program, version, out = sys.argv[1:5]
    if kind == "corvina-pkq":
        page = corvina_page(program, version)
    else:
        page, commands, blocks = pkqtool_page(program, version)
        with open(sys.argv[5], "w", encoding="utf-8") as f:
            f.write(completion(program, commands, blocks))
    with open(out, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
