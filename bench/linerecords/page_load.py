#!/usr/bin/python3
"""How long the report's page takes in headless chromium until its charts are drawn.

  page_load.py PAGE [LOADS]

Opens PAGE from its file LOADS times (default 5) in one headless chromium, started as the
browser test starts it, and times each load from the navigation's start to the moment
every chart's canvas carries the mark the page sets once the charting library has drawn
it (and the page's load event has passed). Prints the page's bytes, the median, least and
most milliseconds, and fails on a console error or a chart left undrawn.
"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "linerecords", "tests"))
import html_report_browser_test as browser  # noqa: E402

# Milliseconds from the navigation's start until every canvas is drawn, measured in the page.
DRAWN_SCRIPT = """
var done = arguments[arguments.length - 1];
function check() {
  var canvases = Array.prototype.slice.call(document.querySelectorAll('canvas'));
  var drawn = canvases.filter(function (c) { return c.dataset.drawn === 'true'; }).length;
  if (document.readyState === 'complete' && drawn === canvases.length) {
    done({ms: performance.now(), charts: canvases.length});
  } else {
    requestAnimationFrame(check);
  }
}
check();
"""


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: page_load.py PAGE [LOADS]")
    page = os.path.abspath(sys.argv[1])
    loads = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    times = []
    with tempfile.TemporaryDirectory(prefix="linerecords-page-load-") as work:
        driver = browser.start_browser(work)
        try:
            driver.set_script_timeout(browser.PAGE_LOAD_TIMEOUT_S)
            charts = 0
            for _ in range(loads + 1):  # the first load warms the browser's caches and is not counted
                driver.get("about:blank")
                driver.get("file://" + page)
                state = driver.execute_async_script(DRAWN_SCRIPT)
                times.append(state["ms"])
                charts = state["charts"]
            errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        finally:
            driver.quit()
    times = times[1:]
    print("page %d bytes, %d charts drawn in %.0f ms median (%.0f .. %.0f) over %d loads" %
          (os.path.getsize(page), charts, statistics.median(times), min(times), max(times), loads))
    if errors:
        print("console errors: %r" % errors, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
