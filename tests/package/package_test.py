"""The Debian package as `make package` makes it from these sources: control fields, file list, lintian's
verdict; then unpacked into a private root and its agent started there as an installed one with a fresh
XDG_DATA_HOME: the per-user folder made and seeded, /init answered, the administrator's policy followed
(an allowed server used without a question, a refused one never asked about, a damaged line logged), and
a per-user folder that cannot be made said once while /init still answers.
    package_test.py <source dir> <build dir> <version>"""

import atexit
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from agent_harness import (AGENT_PORT, StubWebServer, cannot_run, command, get, port_answers,  # noqa: E402
                           wait_for, wait_for_free_port)

if len(sys.argv) != 4:
    print(__doc__, file=sys.stderr)
    sys.exit(2)
SOURCE, BUILD, VERSION = sys.argv[1:]
DEB = os.path.join(BUILD, f"tervio-desktop_{VERSION}_amd64.deb")

# Everything the package installs, and nothing else.
FILES = {
    "/usr/bin/tervio-desktop": 0o755,
    "/usr/share/applications/tervio-desktop.desktop": 0o644,
    "/usr/share/icons/hicolor/64x64/apps/tervio-desktop.png": 0o644,
    "/usr/share/metainfo/tervio-desktop.metainfo.xml": 0o644,
    "/usr/share/man/man1/tervio-desktop.1.gz": 0o644,
    "/usr/share/doc/tervio-desktop/README.md": 0o644,
    "/usr/share/doc/tervio-desktop/changelog.gz": 0o644,
    "/usr/share/doc/tervio-desktop/copyright": 0o644,
    "/usr/share/lintian/overrides/tervio-desktop": 0o644,
    "/usr/share/tervio-desktop/pedales.ini": 0o644,
    "/usr/share/tervio-desktop/microfonos.ini": 0o644,
    "/usr/lib/udev/rules.d/70-tervio-pedals.rules": 0o644,
    "/etc/xdg/autostart/tervio-desktop.desktop": 0o644,
    "/etc/tervio-desktop/servidores.ini": 0o644,
}
CONFFILES = {"/etc/xdg/autostart/tervio-desktop.desktop", "/etc/tervio-desktop/servidores.ini"}
# The binary's libraries (dpkg-shlibdeps) and the programs the agent runs; sound work is done in process.
DEPENDS = {"libc6", "libqt6widgets6", "libmicrohttpd12", "libmpg123-0", "libreoffice-writer", "libreoffice-l10n-es"}
NOT_DEPENDS = {"sox", "libsox-fmt-mp3"}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def build_package():
    started = time.monotonic()
    result = subprocess.run([os.path.join(SOURCE, "scripts", "build-package"), BUILD], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    print(f"package built in {time.monotonic() - started:.0f} s (exit code {result.returncode})")
    if result.returncode != 0:
        print(result.stdout[-8000:])
    return result.returncode == 0 and os.path.isfile(DEB)


def check_control():
    fields = {}
    for line in run("dpkg-deb", "-f", DEB).stdout.splitlines():
        if line[:1] not in (" ", "\t") and ":" in line:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    check(fields.get("Package") == "tervio-desktop", f"Package: {fields.get('Package')}")
    check(fields.get("Version") == VERSION, f"Version: {fields.get('Version')} (the project's {VERSION})")
    check(fields.get("Architecture") == "amd64", f"Architecture: {fields.get('Architecture')}")
    depends = {alternative.split()[0] for entry in fields.get("Depends", "").split(",")
               for alternative in entry.split("|") if alternative.strip()}
    check(DEPENDS <= depends, f"Depends holds {sorted(DEPENDS)}; missing: {sorted(DEPENDS - depends)}")
    check(not NOT_DEPENDS & depends, f"Depends holds no program the agent does not run: {sorted(NOT_DEPENDS & depends)}")
    conffiles = set(run("dpkg-deb", "-I", DEB, "conffiles").stdout.split())
    check(conffiles == CONFFILES, f"conffiles: {sorted(conffiles)}")


def check_files():
    listed = {}
    for line in run("dpkg-deb", "-c", DEB).stdout.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        if not mode.startswith("d"):
            listed[path.lstrip(".")] = (mode, owner)
    check(set(listed) == set(FILES), "file list; extra: %s, missing: %s"
          % (sorted(set(listed) - set(FILES)), sorted(set(FILES) - set(listed))))
    for path, (mode, owner) in sorted(listed.items()):
        wanted = stat.filemode(stat.S_IFREG | FILES.get(path, 0o644))
        if mode != wanted or owner != "root/root":
            check(False, f"{path}: {mode} {owner}, wanted {wanted} root/root")


def check_lintian():
    result = run("lintian", "--no-tag-display-limit", DEB)
    tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
    for line in tags:
        print("lintian: " + line)
    errors = [line for line in tags if line.startswith("E:")]
    check(not errors and result.returncode == 0, f"lintian: {len(errors)} error(s), exit code {result.returncode}")


class UnpackedAgent:
    """The unpacked program, started as a user would start the installed one: no TERVIO_HOME, the given
    XDG_DATA_HOME, nothing of the test hooks."""

    def __init__(self, root, home, data_home):
        self.data_home = data_home
        env = {k: v for k, v in os.environ.items() if not k.startswith("TERVIO_")}
        env.update(HOME=home, XDG_DATA_HOME=data_home, XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_SESSION_ID="tervio-package-test")
        self.output = open(os.path.join(home, "agent-output.txt"), "w+")
        self.proc = subprocess.Popen([os.path.join(root, "usr", "bin", "tervio-desktop")], env=env,
                                     stdout=self.output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def folder(self):
        return os.path.join(self.data_home, "tervio-desktop")

    def answers_init(self):
        def up():
            if self.proc.poll() is not None:
                return True
            try:
                return get("/init")[2].startswith(b"var PRANOVDesktop=true;")
            except OSError:
                return False
        return wait_for(up, 30, 0.1) and self.proc.poll() is None

    def log(self):
        text = ""
        for folder, _, files in os.walk(os.path.join(self.folder(), "log")):
            for name in sorted(files):
                with open(os.path.join(folder, name), "rb") as f:
                    text += f.read().decode("utf-8", errors="replace")
        return text

    def dialogs(self):
        """The agent's visible dialog windows (message boxes and questions)."""
        found = []
        ids = run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)).stdout.split()
        for w in ids:
            if "_NET_WM_WINDOW_TYPE_DIALOG" in run("xprop", "-id", w, "_NET_WM_WINDOW_TYPE").stdout:
                found.append(w)
        return found

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.output.close()
        wait_for(lambda: not port_answers(AGENT_PORT), 15, 0.1)

    def output_text(self):
        with open(self.output.name, errors="replace") as f:
            return f.read()


def origin(server):
    return server.base.rstrip("/").encode()


def send(server):
    get(command("/editor", server.base), extra=b"Origin: " + origin(server) + b"\r\n")


def check_unpacked(work):
    root = os.path.join(work, "root")
    subprocess.run(["dpkg-deb", "-x", DEB, root], check=True)
    with open(os.path.join(root, "usr", "bin", "tervio-desktop"), "rb") as f:
        program = f.read()
    check(b"TERVIO_TEST_" not in program and b"TERVIO_BENCH_" not in program,
          "the packaged program has no test hooks")

    allowed, refused, unknown = StubWebServer(), StubWebServer(), StubWebServer()
    for stub in (allowed, refused, unknown):
        stub.reply = b"ERROR"  # the properties request is all this test needs: nothing opens
    with open(os.path.join(root, "etc", "tervio-desktop", "servidores.ini"), "w") as f:
        f.write(f"[permitidos]\n1={allowed.base}\nnot a line\n[rechazados]\n1={refused.base}\n")

    home = os.path.join(work, "home")
    os.makedirs(home)
    agent = UnpackedAgent(root, home, os.path.join(home, ".local", "share"))
    try:
        if not check(agent.answers_init(), "the unpacked agent answers /init"):
            print(agent.output_text())
            return
        folder = agent.folder()
        check(stat.S_IMODE(os.lstat(folder).st_mode) == 0o700, f"{folder} made 0700")
        with open(os.path.join(root, "usr", "share", "tervio-desktop", "pedales.ini"), "rb") as shipped, \
                open(os.path.join(folder, "pedales.ini"), "rb") as seeded:
            check(shipped.read() == seeded.read(), "the folder is seeded with the shipped pedales.ini")

        send(allowed)
        check(wait_for(lambda: allowed.requests, 20), "a server the policy allows is used")
        send(refused)
        dropped = f"Comando descartado: servidor no permitido {refused.base}"
        check(wait_for(lambda: dropped in agent.log(), 20), "a server the policy refuses is dropped")
        check(not refused.requests, "the refused server got no request")
        check(not agent.dialogs(), "no question was asked for either")
        check("se ignora la línea 3" in agent.log(), "the policy's damaged line is logged")

        # A server nobody named: the question appears, so the check above could have seen one.
        send(unknown)
        check(wait_for(agent.dialogs, 20), "an unknown server is asked about")
        check(not unknown.requests, "...and not used before the answer")
    finally:
        agent.stop()

    # A per-user folder that cannot be made: a file stands where a folder should be.
    blocked = os.path.join(work, "blocked")
    with open(blocked, "w") as f:
        f.write("a file")
    agent = UnpackedAgent(root, home, os.path.join(blocked, "share"))
    try:
        check(agent.answers_init(), "without its folder the agent still answers /init")
        check(wait_for(agent.dialogs, 20), "and says so in a message box")
        check(agent.proc.poll() is None, "and keeps running")
    finally:
        agent.stop()
    for stub in (allowed, refused, unknown):
        stub.stop()


def main():
    missing = [t for t in ("dpkg-deb", "dpkg-shlibdeps", "lintian", "cpack", "xdotool", "xprop") if not shutil.which(t)]
    if missing or not os.environ.get("DISPLAY"):
        cannot_run(f"needs {', '.join(missing) or 'an X display'} (scripts/install-deps, scripts/with-testenv)")
    if not wait_for_free_port():
        print(f"port {AGENT_PORT} is taken (another agent running?)", file=sys.stderr)
        sys.exit(1)
    if not check(build_package(), f"make package made {DEB}"):
        sys.exit(1)
    check_control()
    check_files()
    check_lintian()
    work = tempfile.mkdtemp(prefix="package-test-")
    atexit.register(shutil.rmtree, work, True)
    check_unpacked(work)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


main()
