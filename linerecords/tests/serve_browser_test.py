#!/usr/bin/python3
"""The line server's page in a real browser.

Starts `line-records serve` on loopback with one station folder, opens its page in
headless chromium (driven by chromedriver) and writes a record the way the station does
(a temporary name, then a rename): the page shows the record and, for a blank address
that passed, the alert, within the bound and without a reload, and the alert command is
called once. The server is stopped and started again: the command is not called again.
The page must run without a script error or a blocked load.

  serve_browser_test.py --line-records PROGRAM

The browser is taken from $CHROMIUM and the driver from $CHROMEDRIVER, else from PATH.
A missing browser, driver or selenium fails the test.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from html_report_browser_test import start_browser  # noqa: E402

# How long a loaded machine may take to show a record; the wait ends once it shows.
SHOW_BOUND_S = 20
START_BOUND_S = 30
SEPARATOR = "\r\r\n\r\r\n"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def wait_for(condition, bound, what):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    sys.exit("timed out after %d s: %s" % (bound, what))


def start_server(program, work):
    log_path = os.path.join(work, "serve.%d.log" % time.monotonic_ns())
    log = open(log_path, "w")
    server = subprocess.Popen([program, "serve", "--config", os.path.join(work, "line.toml")],
                              stdout=subprocess.DEVNULL, stderr=log)

    def port():
        with open(log_path) as f:
            found = re.search(r"stations on http://127\.0\.0\.1:(\d+)/", f.read())
        if server.poll() is not None:
            sys.exit("the server ended: " + open(log_path).read())
        return found and int(found.group(1))
    return server, wait_for(port, START_BOUND_S, "the server listening")


def stop_server(server):
    server.send_signal(signal.SIGTERM)
    check(server.wait(timeout=START_BOUND_S) == 0, "the server ends with 0 on SIGTERM")


def write_record(station_folder, address, result, seconds_ago, trim="26;-3"):
    at = time.localtime(time.time() - seconds_ago)
    day = "%d-%d-%d" % (at.tm_year, at.tm_mon, at.tm_mday)
    name = "%s%s-%d-%d-%d.txt" % (address, day, at.tm_hour, at.tm_min, at.tm_sec)
    folder = os.path.join(station_folder, "BT_Update_Log", day)
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(folder, name + ".%d.tmp" % os.getpid())
    with open(temporary, "wb") as f:
        f.write((address + SEPARATOR + trim + SEPARATOR + result).encode())
    os.rename(temporary, os.path.join(folder, name))
    return day + "/" + name, time.strftime("%Y-%m-%d %H:%M:%S", at)


def check_browser_log(driver):
    """No script error or blocked load since the last look (reading the log empties it)."""
    problems = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    check(not problems, "no script error or blocked load: %r" % problems)


def list_texts(driver, list_id):
    return driver.execute_script(
        "var l = document.getElementById(arguments[0]);"
        "return l ? Array.from(l.children).map(function (i) { return i.textContent; }) : null;", list_id)


def check_trace_from_duplicate(driver, station, port):
    """A headset that passed twice with different trims is a duplicate case on the page;
    its link leads to the server's trace page, which shows both runs."""
    written = [write_record(station, "6B2D90000888", "PASS", 3, "26;-3"),
               write_record(station, "6B2D90000888", "PASS", 2, "25;1")]
    for path, _ in written:
        wait_for(lambda: any(path in t for t in list_texts(driver, "live-records") or []), SHOW_BOUND_S,
                 "the duplicate's records on the page")
    driver.get("http://127.0.0.1:%d/" % port)
    link = driver.find_element("css selector", '#duplicates tbody.case[data-address="6B2D90000888"] a.trace-link')
    link.click()
    wait_for(lambda: driver.execute_script("return document.getElementById('trace-runs') !== null;"), SHOW_BOUND_S,
             "the trace page")
    check(driver.current_url == "http://127.0.0.1:%d/trace?address=6B2D90000888" % port,
          "the trace page's address: " + driver.current_url)
    rows = driver.execute_script("""
        return Array.prototype.map.call(document.querySelectorAll('#trace-runs tr.trace-run'), function (r) {
          var c = r.querySelectorAll('td');
          return [c[0].textContent, c[1].textContent, c[2].textContent, c[3].textContent, c[5].textContent,
                  c[8].textContent];
        });""")
    expected = [[at, "st1", "update", "PASS", trim, path]
                for (path, at), trim in zip(written, ["26;-3", "25;1"])]
    check(rows == expected, "the trace shows both runs: %r, expected %r" % (rows, expected))
    check_browser_log(driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--line-records", required=True)
    args = parser.parse_args()
    now = time.localtime()
    if now.tm_hour == 0 and now.tm_min < 2:
        print("the records would straddle midnight; the test is run at another time of day")
        return 0
    with tempfile.TemporaryDirectory(prefix="line-records-serve-browser.") as work:
        station = os.path.join(work, "st1")
        os.makedirs(station)
        calls = os.path.join(work, "alert-calls.txt")
        command = os.path.join(work, "alert.sh")
        with open(command, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % calls)
        os.chmod(command, 0o700)
        with open(os.path.join(work, "line.toml"), "w") as f:
            f.write('database = "%s"\nlisten = "127.0.0.1:0"\n[[station]]\nname = "st1"\nfolders = ["%s"]\n'
                    '[alerts]\ncommand = ["%s"]\n' % (os.path.join(work, "line.sqlite"), station, command))
        server, port = start_server(args.line_records, work)
        driver = start_browser(work)
        try:
            url = "http://127.0.0.1:%d/" % port
            driver.get(url)
            wait_for(lambda: list_texts(driver, "live-records") is not None, SHOW_BOUND_S, "the page's live lists")
            driver.execute_script("window.__notReloaded = 1;")

            renamed = time.monotonic()
            path, _ = write_record(station, "6B2D90000000", "PASS", 1)
            wait_for(lambda: any(path in t for t in list_texts(driver, "live-records")), SHOW_BOUND_S,
                     "the record on the page")
            print("record on the page %.2f s after its rename" % (time.monotonic() - renamed))
            alerts = wait_for(lambda: list_texts(driver, "live-alerts"), SHOW_BOUND_S, "the alert on the page")
            check(len(alerts) == 1 and "PASS of a blank address 6B2D90000000 on st1" in alerts[0],
                  "one alert of the blank address: %r" % alerts)
            check(driver.execute_script("return window.__notReloaded;") == 1, "the page was not reloaded")
            wait_for(lambda: os.path.exists(calls), SHOW_BOUND_S, "the alert command called")
            with open(calls) as f:
                check(f.read().count("\n") == 1, "the alert command called once")

            check_browser_log(driver)
            stop_server(server)
            server, port = start_server(args.line_records, work)
            driver.get("http://127.0.0.1:%d/" % port)
            # The old page's last look met the stopped server; that is not the new page's.
            driver.get_log("browser")
            # A record written after the start is seen after the start's own look.
            later, _ = write_record(station, "6B2D90000777", "PASS", 0)
            wait_for(lambda: any(later in t for t in list_texts(driver, "live-records") or []), SHOW_BOUND_S,
                     "the later record on the page")
            check(list_texts(driver, "live-alerts") == [], "no alert again after the restart")
            with open(calls) as f:
                check(f.read().count("\n") == 1, "the alert command not called again after the restart")
            check_browser_log(driver)
            check_trace_from_duplicate(driver, station, port)
        finally:
            driver.quit()
            if server.poll() is None:
                stop_server(server)
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
