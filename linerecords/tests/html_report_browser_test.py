#!/usr/bin/python3
"""The HTML report in a real browser.

Writes a report page, opens it from its file in headless chromium (driven by
chromedriver on loopback) and checks what a reader of the page sees: the numbers of the
tables against the JSON report, each chart drawn by the charting library with the
report's data, no script run from a record's texts (a station name and a record path
carry markup that would set window.__pwned and the title), those texts shown literally,
and nothing loaded besides the page itself. The Pareto chart's bars and share line are
checked against the report's reasons added up here; on the page the program wrote,
each duplicate case's link shows the trace the page carries, with that headset's runs
from the records written. A screenshot of the whole page stays in the
build folder.

  html_report_browser_test.py --page-from-json PROGRAM FIXTURE.json --screenshot PNG
  html_report_browser_test.py --line-records PROGRAM --record-writer PROGRAM --screenshot PNG

The browser is taken from $CHROMIUM and the driver from $CHROMEDRIVER, else from PATH
(chromium, chromedriver). A missing browser, driver or selenium fails the test.
"""
import argparse
import base64
import calendar
import colorsys
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

# A page of a few hundred records is drawn in well under a second; the bound only
# keeps a broken page from hanging the run.
PAGE_LOAD_TIMEOUT_S = 60
COMMAND_TIMEOUT_S = 120

# Texts that would run script if they reached the page as markup, or closed the charts'
# data block. Each sets the same two marks the test looks for.
SCRIPT_PAYLOAD = "<script>window.__pwned=1;document.title='pwned'</script>"
IMG_PAYLOAD = "</script><img src=x onerror=\"window.__pwned=2;document.title='pwned'\">"
# A file name holds no '/', so the payload in the name of a stray file is markup without one.
FILE_PAYLOAD = "<img src=x onerror=\"window.__pwned=3;document.title='pwned'\"><svg onload=window.__pwned=4>.txt"
CHARTS = ["chart-yield", "chart-runs-per-hour", "chart-load-capacitance", "chart-frequency-trim", "chart-control",
          "chart-pareto"]
# The Pareto chart's bars: the largest reasons, the last bar all the others together.
PARETO_BARS = 15
# The rows a long table shows (the JSON holds them all).
SHOWN_ROWS = 200

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_TIMEOUT_S, **kwargs)
    if result.returncode != 0:
        sys.exit("command failed (%d): %s\n%s%s" % (result.returncode, " ".join(command), result.stdout, result.stderr))
    return result.stdout


def page_from_json(args, work):
    """The page of a fixed JSON report, written through the report's HTML writer."""
    page = os.path.join(work, "report.html")
    run([args.page_from_json, args.fixture, page])
    with open(args.fixture, encoding="utf-8") as f:
        return json.load(f), page, [SCRIPT_PAYLOAD, IMG_PAYLOAD]


# Station folders of the fixture: (station name, folder, records as
# (date, time, address, trim, result)). Two stations' names and folders carry the
# payloads: the names stand in the tables and in the charts' data, the folders in every
# record path the report shows.
def fixture_stations():
    st1 = [
        ("2026-12-1", "8:00:05", "6B2D90123456", "26;-3", "FAIL"),
        ("2026-12-1", "8:03:10", "6B2D90123456", "26;-3", "PASS"),
        ("2026-12-1", "8:10:00", "A4E317000101", "25;4", "PASS"),
        ("2026-12-1", "9:00:00", "6B2D90000000", "25;4", "PASS"),
        ("2026-12-1", "9:10:00", "6B2D90200001", "26;0", "FAIL"),
        ("2026-12-1", "9:20:00", "6B2D90200002", "26;0", "FAIL"),
        ("2026-12-1", "9:30:00", "6B2D90200003", "26;0", "FAIL"),
        ("2026-12-1", "9:40:00", "6B2D90200004", "26;0", "FAIL"),
        ("2026-12-1", "9:50:00", "6B2D90200005", "26;0", "FAIL"),
        ("2026-12-1", "9:55:00", "6B2D90200005", "26;0", "FAIL"),
        ("2026-12-2", "10:00:00", "5D0C8B000042", "26;-3", "PASS"),
    ]
    st2 = [
        ("2026-12-2", "10:01:02", "5D0C8B000042", "26;-3", "PASS"),
        ("2026-12-2", "10:05:00", "112233445566", "26;1", "PASS"),
        ("2026-12-2", "11:00:00", "C27A45777777", "24;-1", "FAIL"),
        ("2026-12-2", "11:02:00", "C27A45777777", "24;-1", "PASS"),
    ]
    st3 = [
        ("2026-12-2", "12:00:00", "", "", "FAIL"),
        ("2026-12-2", "12:05:00", "A4E317000101", "27;2", "PASS"),
        ("2026-12-3", "8:00:00", "A4E317000555", "26;-2", "PASS"),
    ]
    return [("ST1", "st1", st1),
            (IMG_PAYLOAD, os.path.join("st2", SCRIPT_PAYLOAD), st2),
            (SCRIPT_PAYLOAD, os.path.join("st3", IMG_PAYLOAD), st3)]


# The most bytes the page of a quarter of a 20-station line may take.
MOST_PAGE_BYTES = 1000 * 1000


def big_line_report(stations=20, days=90, runs_per_day=300):
    """The JSON report of a quarter of a 20-station line (20 stations, 90 days, 300 runs a
    day each: 540 000 runs), yields between 91 and 97 %, with the long lists of such a
    line: tens of thousands of retests, thousands of streaks and rule breaks."""
    names = ["ST%02d" % (i + 1) for i in range(stations)]
    first = calendar.timegm((2026, 9, 1, 0, 0, 0))
    day_names = [time.strftime("%Y-%m-%d", time.gmtime(first + d * 86400)) for d in range(days)]

    def counts(runs, passed):
        return {"runs": runs, "pass": passed, "fail": runs - passed, "yield": passed / runs}
    per_day_station, per_day, per_station = [], [], {}
    for d, day in enumerate(day_names):
        total = [0, 0]
        for i, name in enumerate(names):
            passed = int(runs_per_day * (0.91 + 0.06 * ((d * 7 + i * 13) % 61) / 60))
            per_day_station.append(dict(counts(runs_per_day, passed), day=day, station=name))
            total[0] += runs_per_day
            total[1] += passed
            station = per_station.setdefault(name, [0, 0])
            station[0] += runs_per_day
            station[1] += passed
        per_day.append(dict(counts(*total), day=day))
    runs_per_hour = [dict(counts(stations * runs_per_day // 24, stations * runs_per_day * 94 // 2400),
                          hour="%s %02d" % (day, h)) for day in day_names for h in range(24)]
    retests = [{"address": "6B2D9%07X" % i, "runs": 2, "fails": 1, "passed": True} for i in range(28000)]
    streaks = [{"station": names[i % stations], "length": 2 + i % 3, "first": day_names[i % days] + " 08:00:00",
                "last": day_names[i % days] + " 08:10:00", "flagged": i % 3 == 1} for i in range(3000)]
    record = {"station": "ST01", "path": "2026-9-1/x.txt", "time": "2026-09-01 08:00:00", "address": "A4E317000001",
              "trim": "26;-3", "result": "PASS"}
    duplicates = [{"address": "A4E3170%05X" % i, "kinds": ["different_trims", "two_stations"] if i % 5 == 0
                   else ["two_stations"], "records": [record, record]} for i in range(60)]
    never = [{"address": "6B2D90000000", "reason": "blank", "records": [record] * 20}]
    ports = [{"station": "RF-%d" % (i // 2 + 1), "rf_port": i % 2 + 1, "limit_hz": 2000.0, "records": 27000,
              "mean_hz": 10.0 * i, "sigma_hz": 400.0, "cpk": 1.6, "beyond_3_sigma": 3, "eight_one_side": 40,
              "six_trend": 8,
              "chart": {"time": ["%s %02d:%02d:00" % (day_names[-1], 6 + k // 60, k % 60) for k in range(100)],
                        "residual_hz": [float((k * 37) % 800 - 400) for k in range(100)],
                        "rules": [0] * 99 + [2]}} for i in range(40)]
    breaks = [{"station": "RF-1", "rf_port": 1, "first": day_names[i % days] + " 06:00:00",
               "last": day_names[i % days] + " 06:10:00", "points": 3, "rules": ["eight_one_side"]} for i in range(5000)]
    trims = [{"day": day, "station": "RF-%d" % (i + 1), "records": 300, "mean_trim": 31.5} for day in day_names
             for i in range(20)]
    steps = ["open engine", "read address", "burn", "restore address"]
    reasons = [{"day": day_names[i % days], "station": names[i % stations], "failed_step": steps[i % 4],
                "reason": "%s fail\r\nverify error at 0x%04X" % (steps[i % 4], (i % 23) * 0x100),
                "fails": 1 + (i * 7) % 13} for i in range(4000)]
    return {
        "schema_version": 1, "filter": {"since": None, "until": None, "station": None},
        "pareto": {"steps": [], "reasons": reasons},
        "totals": counts(sum(r["runs"] for r in per_day), sum(r["pass"] for r in per_day)),
        "per_day": per_day, "per_station": [dict(counts(*per_station[n]), station=n) for n in names],
        "per_day_station": per_day_station, "runs_per_hour": runs_per_hour,
        "first_pass": {"headsets": 500000, "first_pass": 470000, "yield": 0.94},
        "retests": retests, "fail_streaks": {"flag_length": 3, "streaks": streaks},
        "duplicates": duplicates, "never_pass": never,
        "refused": {"count": 5000, "files": [{"station": names[i % stations], "path": "2026-9-1/stray%d.txt" % i,
                                             "reason": "not a record"} for i in range(1000)]},
        "trim_distribution": {"load_capacitance": [{"value": v, "count": 1000} for v in range(20, 30)],
                              "frequency_trim": [{"value": v, "count": 1000} for v in range(-8, 8)]},
        "rf": {"ports": ports, "rule_breaks": breaks, "trims_per_day": trims},
    }


def page_of_big_line(args, work):
    """The page of a quarter of a 20-station line's report, through the report's HTML writer."""
    report = big_line_report()
    source = os.path.join(work, "big.json")
    with open(source, "w", encoding="utf-8") as f:
        json.dump(report, f)
    page = os.path.join(work, "big.html")
    run([args.page_from_json, source, page])
    size = os.path.getsize(page)
    check(size <= MOST_PAGE_BYTES, "the page of 540 000 runs takes %d bytes, at most %d" % (size, MOST_PAGE_BYTES))
    return report, page, []


def page_from_line_records(args, work):
    """Record trees written by the station's record writer, ingested into SQLite, and the
    report of the real program, as JSON and as the page."""
    db = os.path.join(work, "line.sqlite")
    for station, folder, records in fixture_stations():
        root = os.path.join(work, folder)
        os.makedirs(root)
        plan = "".join("\t".join(record) + "\n" for record in records)
        run([args.record_writer, root], input=plan)
        if station == "ST1":
            # A stray file that is no record: its name is listed among the refused files.
            with open(os.path.join(root, "BT_Update_Log", "2026-12-1", FILE_PAYLOAD), "w") as stray:
                stray.write("not a record")
        run([args.line_records, "ingest", "--db", db, "--station", station, root])
    report = json.loads(run([args.line_records, "report", "--db", db, "--json"]))
    page = os.path.join(work, "report.html")
    run([args.line_records, "report", "--db", db, "--html", page])
    return report, page, [SCRIPT_PAYLOAD, IMG_PAYLOAD, FILE_PAYLOAD]


def fixture_runs(address):
    """The runs of one headset in the fixture's records, in time order, as a trace shows
    them: (time, station, kind, result, trim)."""
    runs = []
    for station, _, records in fixture_stations():
        for date, clock, record_address, trim, result in records:
            if record_address == address:
                at = time.strptime(date + " " + clock, "%Y-%m-%d %H:%M:%S")
                runs.append((time.strftime("%Y-%m-%d %H:%M:%S", at), station, "update", result, trim))
    return sorted(runs)


def trace_rows(driver, selector):
    return driver.execute_script("""
        var table = document.querySelector(arguments[0]);
        if (!table) return null;
        return Array.prototype.map.call(table.querySelectorAll('tr.trace-run'), function (r) {
          var c = r.querySelectorAll('td');
          return [c[0].textContent, c[1].textContent, c[2].textContent, c[3].textContent, c[5].textContent];
        });""", selector)


def check_written_trace(driver, report):
    """From each duplicate case of the written page, its link shows the trace the page
    carries: every run of that headset, and nothing else of the traces."""
    check(len(report["duplicates"]) > 0, "the report has duplicates")
    for case in report["duplicates"]:
        address = case["address"]
        link = driver.find_element("css selector", '#duplicates tbody.case[data-address="%s"] a.trace-link' % address)
        link.click()
        shown = driver.execute_script("""
            return Array.prototype.filter.call(document.querySelectorAll('section.trace'), function (s) {
              return getComputedStyle(s).display !== 'none';
            }).map(function (s) { return s.id; });""")
        check(shown == ["trace-" + address], "the link of %s shows its trace alone: %r" % (address, shown))
        rows = trace_rows(driver, "#trace-%s table.trace-runs" % address)
        check(rows == [list(r) for r in fixture_runs(address)],
              "the trace of %s: %r, expected %r" % (address, rows, fixture_runs(address)))


def find_tool(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        sys.exit("%s not found: set %s or put %s on PATH (scripts/install-deps.sh installs it)" % (name, setting, name))
    return path


def start_browser(work):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        sys.exit("selenium is missing (python3-selenium): %s" % error)
    options = webdriver.ChromeOptions()
    options.binary_location = find_tool("CHROMIUM", "chromium")
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1200,900", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    # Chromium's sandbox cannot start for root; any other user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The browser's own temporary files go into the test's folder, removed with it.
    environment = dict(os.environ, TMPDIR=work)
    service = Service(executable_path=find_tool("CHROMEDRIVER", "chromedriver"), env=environment)
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(PAGE_LOAD_TIMEOUT_S)
    return driver


def number(driver, element_id):
    return driver.execute_script("return document.getElementById(arguments[0]).dataset.value;", element_id)


def rows_of(driver, table_id):
    """The cells of each data row of a table: text (without a link to a trace) and data-value."""
    return driver.execute_script("""
        var rows = document.querySelectorAll('#' + arguments[0] + ' tr');
        var out = [];
        rows.forEach(function (row) {
          var cells = row.querySelectorAll('td');
          if (cells.length < 2) return;
          out.push(Array.prototype.map.call(cells, function (c) {
            var link = c.querySelector('a.trace-link'), text = c.textContent;
            if (link) text = text.substring(0, text.length - link.textContent.length).replace(/ $/, '');
            return {text: text, value: c.dataset.value === undefined ? null : c.dataset.value, traced: link !== null};
          }));
        });
        return out;""", table_id)


def percent(fraction):
    """A yield as the page shows it, to 0.1 %, halves rounded up as the page's script does."""
    return math.floor(fraction * 1000 + 0.5) / 10


def day_ms(day):
    return int(calendar.timegm(time.strptime(day, "%Y-%m-%d"))) * 1000


def hour_ms(hour):
    return int(calendar.timegm(time.strptime(hour, "%Y-%m-%d %H"))) * 1000


def time_ms(text):
    return int(calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))) * 1000


def check_yield_axis(state, report):
    """The yield axis fits the data: each end within 10 points of it, never 0-100 for
    yields that all lie in the nineties."""
    values = [percent(r["yield"]) for r in report["per_day_station"] if r["yield"] is not None]
    values += [percent(d["yield"]) for d in report["per_day"] if d["yield"] is not None]
    low, high = min(values), max(values)
    check(state["yMin"] <= low and state["yMin"] >= max(0, low - 10), "yield axis from %r for data from %r" % (state["yMin"], low))
    check(state["yMax"] >= high and state["yMax"] <= min(100, high + 10), "yield axis to %r for data to %r" % (state["yMax"], high))


def rgb_of(css):
    """An hsl() or #rrggbb colour as RGB, 0-255."""
    css = css.strip()
    if css.startswith("#"):
        return tuple(int(css[i:i + 2], 16) for i in (1, 3, 5))
    h, s, l = [float(p.strip().rstrip("%")) for p in css[css.index("(") + 1:css.index(")")].split(",")]
    r, g, b = colorsys.hls_to_rgb(h / 360, l / 100, s / 100)
    return (r * 255, g * 255, b * 255)


def check_distinct_colours(colours):
    """Every two stations' colours stay apart (distance in RGB)."""
    rgb = [rgb_of(c) for c in colours]
    closest = min((math.dist(a, b) for i, a in enumerate(rgb) for b in rgb[i + 1:]), default=999)
    check(closest >= 40, "stations' colours at least 40 apart in RGB, the closest two are %.1f" % closest)


def pareto_bars(report):
    """The Pareto chart's bars worked out from the report's rows: FAIL runs per failing
    step and reason over all days and stations, the most first, then step and reason."""
    fails = {}
    for row in report.get("pareto", {}).get("reasons", []):
        key = (row["failed_step"], row["reason"])
        fails[key] = fails.get(key, 0) + row["fails"]
    bars = sorted(fails.items(), key=lambda item: (-item[1], item[0]))
    if len(bars) > PARETO_BARS:
        rest = bars[PARETO_BARS - 1:]
        bars = bars[:PARETO_BARS - 1] + [(("", "%d other reasons" % len(rest)), sum(n for _, n in rest))]
    return bars


def check_page(driver, report, payloads, args_line_records=False):
    # A comparison of empty tables would show nothing: the fixture holds every case.
    for key in ["per_station", "per_day", "retests", "duplicates", "never_pass", "runs_per_hour"]:
        check(len(report[key]) > 0, "the report has %s" % key)
    check(len(report["fail_streaks"]["streaks"]) > 0, "the report has FAIL streaks")

    # Totals and first-pass yield, read back from the cells' data.
    totals = report["totals"]
    for field in ["runs", "pass", "fail"]:
        check(int(number(driver, "totals-" + field)) == totals[field], "totals %s" % field)
    check(abs(float(number(driver, "totals-yield")) - totals["yield"]) < 1e-9, "totals yield")
    first = report["first_pass"]
    check(int(number(driver, "first-pass-headsets")) == first["headsets"], "first-pass headsets")
    check(int(number(driver, "first-pass-count")) == first["first_pass"], "first-pass count")
    check(abs(float(number(driver, "first-pass-yield")) - first["yield"]) < 1e-9, "first-pass yield")

    def same_runs(cells, row, what):
        check([int(c["value"]) for c in cells[:3]] == [row["runs"], row["pass"], row["fail"]], what + " counts")
        check(abs(float(cells[3]["value"]) - row["yield"]) < 1e-9, what + " yield")

    shown = rows_of(driver, "per-station")
    check(len(shown) == len(report["per_station"]), "one row per station")
    for cells, row in zip(shown, report["per_station"]):
        check(cells[0]["text"] == row["station"], "station name shown literally: %r" % cells[0]["text"])
        same_runs(cells[1:], row, "station " + row["station"])
    shown = rows_of(driver, "per-day")
    check(len(shown) == min(len(report["per_day"]), SHOWN_ROWS), "one row per day, the last days")
    check(int(number(driver, "per-day-count")) == len(report["per_day"]), "day count")
    for cells, row in zip(shown, report["per_day"][-SHOWN_ROWS:]):
        check(cells[0]["text"] == row["day"], "day " + row["day"])
        same_runs(cells[1:], row, "day " + row["day"])

    shown = rows_of(driver, "retests")
    check([(c[0]["text"], int(c[1]["value"]), int(c[2]["value"]), c[3]["value"] == "true") for c in shown] ==
          [(r["address"], r["runs"], r["fails"], r["passed"]) for r in report["retests"][:SHOWN_ROWS]], "retests")
    check(int(number(driver, "retest-count")) == len(report["retests"]), "retest count")
    if args_line_records:
        # The written page links a retest to the trace it carries: those of the duplicates.
        traced = {c["address"] for c in report["duplicates"]}
        linked = [r["address"] in traced for r in report["retests"][:SHOWN_ROWS]]
        check(any(linked) and [c[0]["traced"] for c in shown] == linked, "retests linked to the traces the page carries")
    streaks = report["fail_streaks"]
    check(int(number(driver, "flag-length")) == streaks["flag_length"], "flagged streak length")
    shown = rows_of(driver, "fail-streaks")
    longest = sorted(streaks["streaks"], key=lambda s: -s["length"])[:SHOWN_ROWS]
    check([(c[0]["text"], int(c[1]["value"]), c[2]["text"], c[3]["text"], c[4]["value"] == "true") for c in shown] ==
          [(s["station"], s["length"], s["first"], s["last"], s["flagged"]) for s in longest], "FAIL streaks, the longest first")
    check(int(number(driver, "streak-count")) == len(streaks["streaks"]), "FAIL streak count")

    # Each case with its records, every text as the report has it.
    for table, code in [("duplicates", "kinds"), ("never-pass", "reason")]:
        cases = driver.execute_script("""
            var table = arguments[0], code = arguments[1];
            return Array.prototype.map.call(document.querySelectorAll('#' + table + ' tbody.case'), function (b) {
              return {address: b.dataset.address, code: b.dataset[code],
                      records: Array.prototype.map.call(b.querySelectorAll('tr.record'), function (r) {
                        return Array.prototype.map.call(r.querySelectorAll('td'), function (c) { return c.textContent; });
                      })};
            });""", table, code)
        expected = [{"address": c["address"], "code": " ".join(c[code]) if isinstance(c[code], list) else c[code],
                     "records": [[r["station"], r["time"], r["address"], r["trim"], r["result"], r["path"]]
                                 for r in c["records"]]}
                    for c in report[table.replace("-", "_")]]
        check(cases == expected, table + " with their records")

    # The files that are not records, each with its station, path and reason as text.
    refused = report.get("refused", {"count": 0, "files": []})
    check(int(number(driver, "refused-count")) == refused["count"], "refused count")
    shown = rows_of(driver, "refused")
    check([[c["text"] for c in cells] for cells in shown] ==
          [[f["station"], f["path"], f["reason"]] for f in refused["files"][:SHOWN_ROWS]], "refused files")

    # Each chart drawn, with the report's data, and its canvas not blank.
    for chart in CHARTS:
        state = driver.execute_script("""
            var canvas = document.getElementById(arguments[0]);
            var chart = Chart.getChart(canvas);
            var pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            var painted = 0;
            for (var i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) painted++;
            return {drawn: canvas.dataset.drawn, painted: painted,
                    labels: chart && chart.data.labels ? chart.data.labels.map(String) : null,
                    yMin: chart ? chart.scales.y.min : null, yMax: chart ? chart.scales.y.max : null,
                    xType: chart ? chart.scales.x.type : null,
                    data: chart ? chart.data.datasets.map(function (d) {
                      return {label: d.label, data: d.data, colour: d.borderColor}; }) : null};""",
            chart)
        check(state["drawn"] == "true", chart + " marked as drawn")
        check(state["painted"] > 1000, chart + " has painted pixels (%d)" % state["painted"])
        if chart == "chart-yield":
            check(state["xType"] == "linear", "the yield chart's days on a time axis")
            expected = [{"label": s["station"],
                         "data": [{"x": day_ms(r["day"]), "y": percent(r["yield"])}
                                  for r in report["per_day_station"] if r["station"] == s["station"]]}
                        for s in report["per_station"]]
            expected.append({"label": "whole line",
                             "data": [{"x": day_ms(d["day"]), "y": percent(d["yield"])} for d in report["per_day"]]})
            shown = [{"label": d["label"], "data": d["data"]} for d in state["data"]]
            wrong = [e["label"] for e, s in zip(expected, shown) if e != s]
            check(shown == expected, "yield chart data: %d lines, %d expected, these differ: %r; first: %r" %
                  (len(shown), len(expected), wrong, [(e, s) for e, s in zip(expected, shown) if e != s][:1]))
            check_yield_axis(state, report)
            check_distinct_colours([d["colour"] for d in state["data"][:-1]])
        elif chart == "chart-runs-per-hour":
            check(state["xType"] == "linear", "runs per hour on a time axis")
            # An hour without runs is a break in the lines: a null point after the last hour with runs.
            def with_gaps(value):
                # The hours of the last 14 days with runs; the JSON holds them all.
                days = []
                for h in reversed(report["runs_per_hour"]):
                    if h["hour"][:10] not in days:
                        if len(days) == 14:
                            break
                        days.append(h["hour"][:10])
                points, hours = [], [h for h in report["runs_per_hour"] if h["hour"][:10] in days]
                for i, h in enumerate(hours):
                    if i and hour_ms(h["hour"]) - hour_ms(hours[i - 1]["hour"]) > 3600000:
                        points.append({"x": hour_ms(hours[i - 1]["hour"]) + 3600000, "y": None})
                    points.append({"x": hour_ms(h["hour"]), "y": value(h)})
                return points
            check(state["data"][0]["data"] == with_gaps(lambda h: h["runs"]), "runs-per-hour data")
            check(state["data"][1]["data"] == with_gaps(lambda h: h["pass"]), "PASS-per-hour data")
            check(state["data"][2]["data"] == with_gaps(lambda h: None if h.get("yield") is None else percent(h["yield"])), "yield-per-hour data")
            check(any(p["y"] is None for p in state["data"][0]["data"]) == any(
                hour_ms(b["hour"]) - hour_ms(a["hour"]) > 3600000
                for a, b in zip(report["runs_per_hour"], report["runs_per_hour"][1:])), "gaps where hours have no runs")
        elif chart == "chart-pareto":
            bars = pareto_bars(report)
            line, counts = state["data"]
            check(counts["data"] == [n for _, n in bars], "Pareto bars: %r, expected %r" % (counts["data"], bars))
            total, added = sum(n for _, n in bars), 0
            shares = []
            for _, n in bars:
                added += n
                shares.append(math.floor(added * 1000 / total + 0.5) / 10)
            check(line["data"] == shares, "Pareto share line: %r, expected %r" % (line["data"], shares))
            check(not bars or shares[-1] == 100, "the share line ends at 100 %")
            check(state["labels"] is not None and len(state["labels"]) == len(bars), "a label per Pareto bar")
        elif chart == "chart-control" and report.get("rf", {}).get("ports"):
            port = report["rf"]["ports"][0]
            check(state["data"][0]["data"] == [{"x": time_ms(t), "y": v}
                                               for t, v in zip(port["chart"]["time"], port["chart"]["residual_hz"])],
                  "control chart of the first RF port")
        elif chart != "chart-control":
            rows = report["trim_distribution"]["load_capacitance" if "load" in chart else "frequency_trim"]
            check(state["labels"] == [str(r["value"]) for r in rows], chart + " values")
            check(state["data"][0]["data"] == [r["count"] for r in rows], chart + " counts")

    # Nothing ran from the records' texts, and they stand on the page as text.
    check(driver.execute_script("return window.__pwned === undefined;"), "no payload ran (window.__pwned is set)")
    check(driver.title == "Line records report", "title untouched: %r" % driver.title)
    body = driver.execute_script("return document.body.textContent;")
    for payload in payloads:
        check(payload in body, "shown literally: " + payload)
    check(driver.execute_script("return document.querySelectorAll('img, iframe, object, embed, link, base').length;") == 0,
          "no element of the records' markup was made")
    check(driver.execute_script("return document.scripts.length;") == 3, "only the page's own three script elements")

    # Nothing was fetched: the page came from its file and loaded nothing else.
    resources = driver.execute_script("return performance.getEntriesByType('resource').map(function (e) { return e.name; });")
    check(resources == [], "nothing loaded besides the page: %r" % resources)
    errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    check(errors == [], "no script error or policy violation: %r" % errors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page-from-json")
    parser.add_argument("--fixture")
    parser.add_argument("--big-line", action="store_true", help="with --page-from-json: a quarter of a 20-station line")
    parser.add_argument("--line-records")
    parser.add_argument("--record-writer")
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="linerecords-browser-") as work:
        if args.line_records:
            report, page, payloads = page_from_line_records(args, work)
        elif args.big_line:
            report, page, payloads = page_of_big_line(args, work)
        else:
            report, page, payloads = page_from_json(args, work)
        driver = start_browser(work)
        try:
            driver.get("file://" + page)
            check_page(driver, report, payloads, bool(args.line_records))
            if args.line_records:
                check_written_trace(driver, report)
            # The whole page, not only the window.
            shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
            with open(args.screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        finally:
            driver.quit()
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("the page's numbers, charts and escaping hold; screenshot: " + args.screenshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
