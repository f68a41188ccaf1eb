#!/usr/bin/python3
"""A new record on the line server's page: the time from its rename into a station's
folder to its appearance in /live, the JSON the open page asks every second, with
STATIONS stations writing at once.

Each station's folder holds HISTORY older records (make_record_tree) before the server
starts. Then every station writes one record a second, staggered across the second, the
way the station's writer does (a temporary name in the day folder, then a rename), for
SECONDS seconds; one station is polled (poll = true, as a share is) and the rest are
watched. This script asks /live every 50 ms and notes when each record's address first
shows. The page itself asks once a second, so what it shows lags /live by up to one
second more: the figure for the page is the one here plus at most 1 s. Aim: the page
within 2 s, so /live within 1 s.

  serve_bench.py [BUILD_DIR] [SECONDS] [STATIONS] [HISTORY]   (defaults: build/bench 60 20 20000)

Temporary files go under TMPDIR (default /tmp) and are removed at the end.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

LIVE_POLL_S = 0.05
START_BOUND_S = 60
LAST_RECORD_BOUND_S = 30
SEPARATOR = "\r\r\n\r\r\n"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    stations = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    history = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
    program = os.path.join(build, "bin", "line-records")
    tree_maker = os.path.join(build, "bin", "make_record_tree")
    for path in (program, tree_maker):
        if not os.access(path, os.X_OK):
            sys.exit("no %s: build the bench preset first" % path)

    work = tempfile.mkdtemp(prefix="serve-bench.")
    server = None
    try:
        names = ["st%02d" % i for i in range(1, stations + 1)]
        config = ['database = "%s"' % os.path.join(work, "line.sqlite"), 'listen = "127.0.0.1:0"',
                  "poll_seconds = 1"]
        for i, name in enumerate(names):
            folder = os.path.join(work, name)
            subprocess.run([tree_maker, folder, str(history), str(0x100000 + i * 0x10000)], check=True,
                           stdout=subprocess.DEVNULL)
            config += ["[[station]]", 'name = "%s"' % name, 'folders = ["%s"]' % folder]
            if i == 0:
                config.append("poll = true")
        with open(os.path.join(work, "line.toml"), "w") as f:
            f.write("\n".join(config) + "\n")

        log_path = os.path.join(work, "serve.log")
        log = open(log_path, "w")
        server = subprocess.Popen([program, "serve", "--config", os.path.join(work, "line.toml")],
                                  stdout=subprocess.DEVNULL, stderr=log)
        port = wait_for_port(log_path)
        # The history is ingested before the timing begins.
        deadline = time.monotonic() + START_BOUND_S * 10
        while len(re.findall(r" ingest st\d+: \d+ new", open(log_path).read())) < stations:
            if time.monotonic() > deadline:
                sys.exit("the history was not ingested in time:\n" + open(log_path).read())
            time.sleep(0.2)

        renamed, seen = {}, {}
        stop = threading.Event()
        watcher = threading.Thread(target=watch, args=(port, seen, stop))
        watcher.start()
        written = write_records(work, names, seconds, renamed)
        deadline = time.monotonic() + LAST_RECORD_BOUND_S
        while len(seen.keys() & renamed.keys()) < written and time.monotonic() < deadline:
            time.sleep(0.1)
        stop.set()
        watcher.join()

        latencies = sorted(seen[a] - renamed[a] for a in renamed if a in seen)
        missing = written - len(latencies)
        print("%d stations (%d watched, 1 polled), %d older records each, %d records written in %d s"
              % (stations, stations - 1, history, written, seconds))
        if latencies:
            def at(q):
                return latencies[min(len(latencies) - 1, int(q * len(latencies)))]
            print("rename to /live: median %.3f s, p90 %.3f s, p99 %.3f s, max %.3f s"
                  % (at(0.5), at(0.9), at(0.99), latencies[-1]))
            print("rename to the page (plus its poll of up to 1 s): max %.3f s   (aim: 2 s)" % (latencies[-1] + 1.0))
        if missing:
            print("%d records not seen within %d s of the last write" % (missing, LAST_RECORD_BOUND_S))
            return 1
        return 0
    finally:
        if server is not None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(work, ignore_errors=True)


def wait_for_port(log_path):
    deadline = time.monotonic() + START_BOUND_S
    while time.monotonic() < deadline:
        found = re.search(r"stations on http://127\.0\.0\.1:(\d+)/", open(log_path).read())
        if found:
            return int(found.group(1))
        time.sleep(0.05)
    sys.exit("the server did not start:\n" + open(log_path).read())


def watch(port, seen, stop):
    after = 0
    while not stop.is_set():
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/live?after=%d" % (port, after), timeout=10) as answer:
                live = json.load(answer)
        except OSError:
            time.sleep(LIVE_POLL_S)
            continue
        now = time.monotonic()
        for event in live["events"]:
            if event["type"] == "record":
                seen.setdefault(event["address"], now)
        after = live["next"]
        time.sleep(LIVE_POLL_S)


def write_records(work, names, seconds, renamed):
    """One record a second from each station, staggered; returns how many were written."""
    start = time.monotonic()
    serial = 0
    for tick in range(seconds * len(names)):
        due = start + tick / len(names)
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        name = names[tick % len(names)]
        serial += 1
        address = "6B2D90%06X" % (0xF00000 + serial)
        at = time.localtime()
        day = "%d-%d-%d" % (at.tm_year, at.tm_mon, at.tm_mday)
        file_name = "%s%s-%d-%d-%d.txt" % (address, day, at.tm_hour, at.tm_min, at.tm_sec)
        folder = os.path.join(work, name, "BT_Update_Log", day)
        os.makedirs(folder, exist_ok=True)
        temporary = os.path.join(folder, file_name + ".%d.tmp" % os.getpid())
        with open(temporary, "wb") as f:
            f.write((address + SEPARATOR + "26;-3" + SEPARATOR + "PASS").encode())
        os.rename(temporary, os.path.join(folder, file_name))
        renamed[address] = time.monotonic()
    return serial


if __name__ == "__main__":
    sys.exit(main())
