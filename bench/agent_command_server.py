#!/usr/bin/env python3
"""Benchmark of the agent's command server on loopback (wrk), and of the agent at rest.

1. Latency percentiles and throughput of GET /init with the main thread idle, and with the main thread held
   for 2 s without running its event loop (TERVIO_BENCH_BUSY_MS: each opened window blocks it). Rounds
   alternate idle and busy; each busy round runs inside one 2 s block. Reported: medians and busy/idle ratios
   (near 1: the reply does not depend on the main thread).
2. Resident memory and CPU use of a fresh agent one minute after its start (CPU over the following 10 s).

Usage: agent_command_server.py <path of tervio-desktop> [--rounds N]"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from agent_harness import (AGENT_PORT, Agent, StubWebServer, command, cpu_seconds, get, rss_kb, wait_for,  # noqa: E402
                           wait_for_free_port)

BUSY_MS = 2000
WRK_SECONDS = 1
CONNECTIONS = 32
UNITS = {"us": 1e-3, "ms": 1.0, "s": 1000.0}


def wrk(seconds):
    out = subprocess.run(["wrk", "-t2", f"-c{CONNECTIONS}", f"-d{seconds}s", "--latency",
                          f"http://127.0.0.1:{AGENT_PORT}/init?callback=bench"],
                         capture_output=True, text=True, check=True).stdout
    figures = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))}
    for pct in ("50", "90", "99"):
        value, unit = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups()
        figures[f"p{pct}"] = float(value) * UNITS[unit]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    if errors:
        raise RuntimeError("wrk saw errors:\n" + out)
    return figures


def latency_rounds(binary, rounds):
    stub = StubWebServer()
    # The editor command only holds the main thread here: no office is started for it.
    agent = Agent(binary, allowed=(stub.base,), env={"TERVIO_BENCH_BUSY_MS": str(BUSY_MS), "TERVIO_OFFICE_PROGRAM": ""})
    try:
        wrk(1)  # warm-up
        idle, busy = [], []
        for n in range(rounds):
            idle.append(wrk(WRK_SECONDS))
            opened = len(agent.log_lines())
            get(command("/editor", stub.base, id_=f"busy-{n}"))
            if not wait_for(lambda: len(agent.log_lines()) > opened, 10, 0.005):
                raise RuntimeError("the busy command did not run:\n" + agent.log())
            started = time.monotonic()
            busy.append(wrk(WRK_SECONDS))
            if time.monotonic() - started > BUSY_MS / 1000:
                print(f"  note: busy round {n} outlasted the {BUSY_MS} ms block")
            time.sleep(max(0.0, BUSY_MS / 1000 - (time.monotonic() - started)) + 0.3)
        return idle, busy
    finally:
        agent.stop()
        stub.stop()
        shutil.rmtree(agent.home, ignore_errors=True)


def at_rest(binary):
    agent = Agent(binary)
    try:
        started = time.monotonic()
        time.sleep(max(0.0, 60 - (time.monotonic() - started)))
        rss = rss_kb(agent.proc.pid)
        cpu_start = cpu_seconds(agent.proc.pid)
        time.sleep(10)
        cpu_rest = (cpu_seconds(agent.proc.pid) - cpu_start) / 10 * 100
        return rss, cpu_start, cpu_rest
    finally:
        agent.stop()
        shutil.rmtree(agent.home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 5
    if not shutil.which("wrk"):
        print("wrk is not installed")
        return 1
    if not wait_for_free_port():
        print(f"port {AGENT_PORT} is taken (another agent running?)")
        return 1

    idle, busy = latency_rounds(binary, rounds)
    print(f"Command server, GET /init, wrk -t2 -c{CONNECTIONS}, {rounds} rounds of {WRK_SECONDS} s each "
          f"(busy: main thread blocked {BUSY_MS} ms)")
    print(f"  {'':8} {'p50 ms':>9} {'p90 ms':>9} {'p99 ms':>9} {'req/s':>10}")
    medians = {}
    for name, runs in (("idle", idle), ("busy", busy)):
        medians[name] = {k: statistics.median(r[k] for r in runs) for k in ("p50", "p90", "p99", "rps")}
        m = medians[name]
        print(f"  {name:8} {m['p50']:9.3f} {m['p90']:9.3f} {m['p99']:9.3f} {m['rps']:10.0f}")
    ratio = {k: medians["busy"][k] / medians["idle"][k] for k in ("p50", "p90", "p99", "rps")}
    print(f"  {'busy/idle':8} {ratio['p50']:9.2f} {ratio['p90']:9.2f} {ratio['p99']:9.2f} {ratio['rps']:10.2f}")

    rss, cpu_first_minute, cpu_rest = at_rest(binary)
    print("Agent at rest, one minute after start")
    print(f"  resident memory {rss / 1024:.1f} MB; CPU {cpu_first_minute:.2f} s in the first minute, "
          f"{cpu_rest:.2f} % over the next 10 s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
