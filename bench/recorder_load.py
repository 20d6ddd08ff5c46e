#!/usr/bin/env python3
"""Benchmark: from the recorder command to a ready recorder window, for three studies each with a stored
5-minute dictation (11025 Hz mono, 32 kbit/s, as the recorder uploads them), on loopback.

Reference, measured in the same run on the same files: downloading the three MP3s one after the other plus
decoding each with `mpg123 -w`. The ratio (window / reference) is the recorder's own overhead: properties
request, window, progress, conversion on its worker thread, the list.

Usage: recorder_load.py <path of tervio-desktop> [--rounds N]"""

import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from agent_harness import AGENT_PORT, Agent, command, get, port_answers, wait_for  # noqa: E402

MINUTES = 5
STUDIES = ("1", "2", "3")


def make_dictations(folder):
    """Three different 5-minute MP3s: a voice-like band of noise with a slow tone sweep."""
    files = {}
    for n, idx in enumerate(STUDIES):
        wav = os.path.join(folder, f"d{idx}.wav")
        mp3 = os.path.join(folder, f"d{idx}.mp3")
        subprocess.run(["sox", "-n", "-r", "11025", "-c", "1", "-b", "16", wav, "synth", str(MINUTES * 60),
                        "pinknoise", "synth", "sine", "amod", f"{3 + n}", "bandpass", "800", "1.5k", "gain", "-6"],
                       check=True, capture_output=True)
        subprocess.run(["lame", "--quiet", "-m", "m", "-b", "32", "--resample", "11.025", wav, mp3], check=True)
        os.remove(wav)
        with open(mp3, "rb") as f:
            files[idx] = f.read()
    return files


class DictationServer:
    """Answers the properties request (three studies) and the recorder's download requests."""

    def __init__(self, files):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                q = dict(urllib.parse.parse_qsl(url.query))
                if url.path == "/tools/props.php":
                    body = ("\r\n".join([f"id={q.get('id', '')}", f"server={server.base}", "sid=S",
                                         "s=" + "|".join(STUDIES), "d=RX TÓRAX|ECOGRAFÍA|TC CRÁNEO",
                                         "nombres=Bench", "apellidos=Mark", "sexo=F", "edad=40",
                                         "servicio=Bench"])).encode()
                elif url.path == "/tools/dlfile.php":
                    body = files.get(q.get("idx", ""), b"")
                else:
                    body = b""
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def reference_seconds(base, folder):
    """Plain downloads of the three files plus an mpg123 decode of each."""
    started = time.monotonic()
    for idx in STUDIES:
        mp3 = os.path.join(folder, f"ref{idx}.mp3")
        with urllib.request.urlopen(f"{base}tools/dlfile.php?tabla=D_EXAMENES&tipo=SND&idx={idx}&sid=S") as r, \
                open(mp3, "wb") as f:
            shutil.copyfileobj(r, f)
        subprocess.run(["mpg123", "-q", "-w", os.path.join(folder, f"ref{idx}.wav"), mp3], check=True)
    return time.monotonic() - started


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 3
    if port_answers(AGENT_PORT):
        print(f"port {AGENT_PORT} is taken (another agent running?)", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="bench-recorder-")
    temp = os.path.join(work, "run")  # the agent's runtime folder: its work files go below it
    os.makedirs(temp, mode=0o700)
    try:
        files = make_dictations(work)
        server = DictationServer(files)
        env = {"XDG_RUNTIME_DIR": temp}
        env["QT_QPA_PLATFORM"] = "xcb" if os.environ.get("DISPLAY") else "offscreen"
        agent = Agent(binary, allowed=(server.base,), env=env)
        try:
            reference_seconds(server.base, work)  # warm-up of both sides
            window, reference = [], []
            for n in range(rounds):
                loaded = sum(1 for l in agent.log_lines() if l.startswith("Grabadora: 3 estudios"))
                started = time.monotonic()
                get(command("/recorder", server.base, sid="S", id_=f"bench-{n}"))
                if not wait_for(lambda: sum(1 for l in agent.log_lines()
                                            if l.startswith("Grabadora: 3 estudios")) > loaded, 120, 0.005):
                    raise RuntimeError("the recorder did not load:\n" + agent.log() + agent.output_text())
                window.append(time.monotonic() - started)
                reference.append(reference_seconds(server.base, work))
        finally:
            agent.stop()
            server.stop()
        w, r = statistics.median(window), statistics.median(reference)
        size = sum(len(b) for b in files.values()) / 1e6
        print(f"recorder load, 3 studies x {MINUTES} min ({size:.1f} MB of MP3), {rounds} rounds")
        print(f"  command to ready window: median {w * 1000:.0f} ms  (rounds: "
              + ", ".join(f"{x * 1000:.0f}" for x in window) + ")")
        print(f"  downloads + mpg123 -w:   median {r * 1000:.0f} ms  (rounds: "
              + ", ".join(f"{x * 1000:.0f}" for x in reference) + ")")
        print(f"  ratio window / reference: {w / r:.2f}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
