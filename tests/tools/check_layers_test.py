#!/usr/bin/env python3
"""Runs tools/check-layers over small trees that carry the repo's own src/LAYERS:
a tree that keeps the rules passes, and each forbidden edge fails with its
file:line, the include and the rule it breaks."""
import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECKER = os.path.join(REPO, "tools", "check-layers")

# Files every tree holds: includes that point the way the rules allow.
ALLOWED = {
    "base/result.hpp": "#include <nlohmann/json.hpp>\n#include <vector>\n",
    "app/core/config.hpp": '#include "base/result.hpp"\n',
    "app/home/provider.cpp": '#include "app/core/config.hpp"\n#include "provider.hpp"\n',
    "app/home/provider.hpp": "",
    "app/state.hpp": '#include "app/home/provider.hpp"\n',
    "web/server.cpp": '#include <httplib.h>\n#include "app/state.hpp"\n#include <windows.h>\n',
    "relay/http/server.hpp": "#include <boost/beast/http.hpp>\n",
    "relay/api/relay_api.hpp": '#include "relay/http/server.hpp"\n',
    "relay/program/main.cpp": '#include "relay/api/relay_api.hpp"\n',
}

# (what the case shows, files added or replaced, the exit code, the lines printed)
CASES = [
    ("includes that point down pass", {}, 0, []),
    ("a part of app includes the facade", {
        "app/home/provider.cpp": '#include "app/core/config.hpp"\n#include "app/state.hpp"\n',
    }, 1, [
        'src/app/home/provider.cpp:2: #include "app/state.hpp": app/home may not include app '
        "(allowed: app/core, app/trust, agents, protocol, platform, base)",
    ]),
    ("one face includes the other, and the transport the routes", {
        "desktop/view_text.cpp": '#include "app/state.hpp"\n\n#include "web/server.cpp"\n',
        "relay/http/connection.hpp": '#include "relay/api/relay_api.hpp"\n',
    }, 1, [
        'src/desktop/view_text.cpp:3: #include "web/server.cpp": desktop may not include web '
        "(allowed: app, app/*, agents, protocol, platform, base)",
        'src/relay/http/connection.hpp:1: #include "relay/api/relay_api.hpp": relay/http may not '
        "include relay/api (allowed: protocol, platform, base, boost, openssl)",
    ]),
    ("a library outside the folders that list it", {
        "desktop/page.cpp": "#include <httplib.h>\n",
        "app/core/stats.cpp": "  #  include <nlohmann/json_fwd.hpp>\n",
    }, 1, [
        "src/app/core/stats.cpp:1: #include <nlohmann/json_fwd.hpp>: app/core may not use nlohmann-json "
        "(allowed: agents, protocol, platform, base, qrencode)",
        "src/desktop/page.cpp:1: #include <httplib.h>: desktop may not use cpp-httplib "
        "(allowed: app, app/*, agents, protocol, platform, base)",
    ]),
    ("an include that names no file, and a file in no folder", {
        "base/log.cpp": '#include "base/missing.hpp"\n',
        "relay/stray.cpp": '#include "base/result.hpp"\n',
    }, 1, [
        'src/base/log.cpp:1: #include "base/missing.hpp": names no file of src/ and no library of the rules',
        "src/relay/stray.cpp: belongs to no folder of the rules",
    ]),
]


def run(files, layers=None):
    with tempfile.TemporaryDirectory(prefix="korvane-layers.") as root:
        src = os.path.join(root, "src")
        os.makedirs(src)
        if layers is None:
            shutil.copy(os.path.join(REPO, "src", "LAYERS"), src)
        else:
            with open(os.path.join(src, "LAYERS"), "w") as f:
                f.write(layers)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECKER, "--src", src], capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout.splitlines(), done.stderr


def main():
    failures = 0
    for title, changed, code, expected in CASES:
        got_code, lines, stderr = run({**ALLOWED, **changed})
        problems = [l for l in lines if not l.startswith("layers: ")]
        if got_code != code or problems != expected:
            failures += 1
            print(f"FAIL: {title}: exit {got_code} (expected {code})")
            print("  printed:\n    " + "\n    ".join(lines + stderr.splitlines()))
            print("  expected:\n    " + "\n    ".join(expected))
    for title, layers in [
        ("a rule names an unknown folder", "base:\napp: base platfrom\n"),
        ("a rule without its colon", "base\n"),
    ]:
        got_code, lines, stderr = run({"base/a.hpp": ""}, layers)
        if got_code != 2 or not lines or not lines[-1].startswith("layers: "):
            failures += 1
            print(f"FAIL: {title}: exit {got_code} (expected 2), printed {lines + stderr.splitlines()}")
    print(f"{len(CASES) + 2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
