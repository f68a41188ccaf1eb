// Draws the report's charts from the data block the program wrote into the page, and
// makes its tables sortable. The tables were written by the program, already escaped;
// nothing here turns data into markup: every text of a chart (days, station names,
// values) is drawn on its canvas by the charting library, and the control chart's
// choices are option elements given text, never markup.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var hourMs = 3600 * 1000;

  // Colours that stay apart for `n` stations: three lightnesses in turn, and in each
  // the hues spread evenly round the circle, the bands' hues between each other's.
  function colour(i, n) {
    var bands = 3, per = Math.max(1, Math.ceil((n || 8) / bands));
    var band = i % bands, k = Math.floor(i / bands);
    var hue = Math.round((k * 360 / per + band * 360 / per / bands) % 360);
    return 'hsl(' + hue + ', 75%, ' + [45, 65, 30][band] + '%)';
  }

  // Tells a reader of the page (the browser test, a person's script) that the chart
  // has been drawn: the library has rendered it onto its canvas.
  var drawnMark = {
    id: 'drawnMark',
    afterRender: function (chart) { chart.canvas.setAttribute('data-drawn', 'true'); }
  };

  Chart.defaults.animation = false;
  Chart.defaults.responsive = false;

  function percent(fraction) { return fraction === null ? null : Math.round(fraction * 1000) / 10; }

  // Times of the report are local station times without a zone: they are placed on
  // the axis as if they were UTC, so that no zone of the reader's shifts them.
  function dayMs(day) { return Date.parse(day + 'T00:00:00Z'); }
  function hourOf(text) { return Date.parse(text.substring(0, 10) + 'T' + text.substring(11, 13) + ':00:00Z'); }
  function timeOf(text) { return Date.parse(text.substring(0, 10) + 'T' + text.substring(11, 19) + 'Z'); }
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function dayText(ms) { var d = new Date(ms); return d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate()); }
  function timeText(ms) { var d = new Date(ms); return dayText(ms) + ' ' + two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()); }
  function timeAxis(format) {
    return { type: 'linear', ticks: { maxTicksLimit: 12, callback: function (value) { return format(value); } } };
  }

  function draw(id, config) {
    var canvas = document.getElementById(id);
    config.plugins = [drawnMark];
    return new Chart(canvas, config);
  }

  // An axis fitted to the data, with a margin, within 0..100.
  function fittedPercent(values) {
    var shown = values.filter(function (v) { return v !== null; });
    if (shown.length === 0) return { min: 0, max: 100 };
    var low = Math.min.apply(null, shown), high = Math.max.apply(null, shown);
    var margin = Math.max(0.5, (high - low) * 0.1);
    return { min: Math.max(0, Math.floor(low - margin)), max: Math.min(100, Math.ceil(high + margin)) };
  }

  // Yield per day: one line per station, the whole line in black, on a time axis of days.
  (function () {
    var byStation = new Map();
    data.per_day_station.forEach(function (row) {
      if (!byStation.has(row.station)) byStation.set(row.station, []);
      byStation.get(row.station).push({ x: dayMs(row.day), y: percent(row.yield) });
    });
    var all = [];
    var datasets = data.per_station.map(function (s, i) {
      var points = byStation.get(s.station) || [];
      points.forEach(function (p) { all.push(p.y); });
      var c = colour(i, data.per_station.length);
      return { type: 'line', label: s.station, borderColor: c, backgroundColor: c, borderWidth: 1.5,
               pointRadius: 1.5, data: points };
    });
    var line = data.per_day.map(function (d) { return { x: dayMs(d.day), y: percent(d.yield) }; });
    line.forEach(function (p) { all.push(p.y); });
    datasets.push({ type: 'line', label: 'whole line', borderColor: '#000', backgroundColor: '#000', borderWidth: 3,
                    pointRadius: 0, data: line });
    var fitted = fittedPercent(all);
    draw('chart-yield', {
      type: 'line',
      data: { datasets: datasets },
      options: {
        parsing: false,
        scales: { x: timeAxis(dayText), y: { min: fitted.min, max: fitted.max, title: { display: true, text: 'yield %' } } },
        plugins: { legend: { labels: { boxWidth: 12 } } }
      }
    });
  })();

  // Runs, PASS and yield per hour on a time axis; an hour without runs breaks the lines
  // (a null point right after the last hour with runs) instead of joining its neighbours.
  (function () {
    var hourMs = 3600 * 1000;
    function withGaps(field) {
      var points = [];
      data.runs_per_hour.forEach(function (h, i) {
        var x = hourOf(h.hour);
        if (i > 0 && x - hourOf(data.runs_per_hour[i - 1].hour) > hourMs)
          points.push({ x: hourOf(data.runs_per_hour[i - 1].hour) + hourMs, y: null });
        points.push({ x: x, y: field(h) });
      });
      return points;
    }
    var yields = withGaps(function (h) { return percent(h.yield); });
    var fitted = fittedPercent(yields.map(function (p) { return p.y; }));
    draw('chart-runs-per-hour', {
      type: 'line',
      data: {
        datasets: [
          { label: 'runs', borderColor: colour(0), backgroundColor: colour(0), pointRadius: 0, borderWidth: 1,
            spanGaps: false, data: withGaps(function (h) { return h.runs; }) },
          { label: 'PASS', borderColor: colour(1), backgroundColor: colour(1), pointRadius: 0, borderWidth: 1,
            spanGaps: false, data: withGaps(function (h) { return h.pass; }) },
          { label: 'yield %', borderColor: '#000', backgroundColor: '#000', pointRadius: 0, borderWidth: 1,
            borderDash: [4, 3], spanGaps: false, yAxisID: 'yield', data: yields }
        ]
      },
      options: {
        parsing: false,
        scales: {
          x: timeAxis(timeText),
          y: { beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'runs' } },
          yield: { position: 'right', min: fitted.min, max: fitted.max, grid: { drawOnChartArea: false },
                   title: { display: true, text: 'yield %' } }
        }
      }
    });
  })();

  function distribution(id, rows, label, colourText) {
    draw(id, {
      type: 'bar',
      data: {
        labels: rows.map(function (r) { return String(r.value); }),
        datasets: [{ label: label, backgroundColor: colourText, data: rows.map(function (r) { return r.count; }) }]
      },
      options: { scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } }
    });
  }
  distribution('chart-load-capacitance', data.trim_distribution.load_capacitance, 'PASS records per load capacitance', colour(2));
  distribution('chart-frequency-trim', data.trim_distribution.frequency_trim, 'PASS records per frequency trim', colour(3));

  // The Pareto of the FAIL runs: a bar per failing step and reason, the most first, and
  // the line of their share of all FAIL runs added up, on an axis of its own.
  (function () {
    var bars = data.pareto, total = 0, sum = 0;
    bars.forEach(function (b) { total += b.fails; });
    function shortened(text) {
      var line = String(text).split(/\r?\n/)[0];
      return line.length > 40 ? line.substring(0, 39) + '\u2026' : line;
    }
    draw('chart-pareto', {
      type: 'bar',
      data: {
        labels: bars.map(function (b) { return b.failed_step ? [b.failed_step, shortened(b.reason)] : shortened(b.reason); }),
        datasets: [
          { type: 'line', label: 'share of FAIL runs, added up %', yAxisID: 'share', borderColor: '#000',
            backgroundColor: '#000', borderWidth: 2, pointRadius: 3,
            data: bars.map(function (b) { sum += b.fails; return total ? Math.round(sum * 1000 / total) / 10 : 0; }) },
          { type: 'bar', label: 'FAIL runs', yAxisID: 'y', backgroundColor: colour(0),
            data: bars.map(function (b) { return b.fails; }) }
        ]
      },
      options: {
        scales: {
          y: { beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'FAIL runs' } },
          share: { position: 'right', min: 0, max: 100, grid: { drawOnChartArea: false },
                   title: { display: true, text: 'added up %' } }
        }
      }
    });
  })();

  // The control chart of one RF port: its latest residuals in time order, the mean,
  // ±3σ and ±limit, and in red the points that break a rule.
  (function () {
    var select = document.getElementById('control-port');
    var ports = data.rf_ports;
    ports.forEach(function (port, i) {
      var option = document.createElement('option');
      option.value = String(i);
      option.textContent = port.station + ' port ' + port.rf_port;
      select.appendChild(option);
    });
    var chart = null;
    function level(label, value, colourText, points) {
      return { label: label, borderColor: colourText, borderDash: [6, 4], borderWidth: 1, pointRadius: 0,
               data: points.length ? [{ x: points[0].x, y: value }, { x: points[points.length - 1].x, y: value }] : [] };
    }
    function show(i) {
      var port = ports[i];
      var points = [], colours = [];
      if (port) {
        port.chart.time.forEach(function (t, k) {
          points.push({ x: timeOf(t), y: port.chart.residual_hz[k] });
          colours.push(port.chart.rules[k] ? '#d00000' : colour(0));
        });
      }
      var datasets = [{ label: 'residual Hz', borderColor: colour(0), backgroundColor: colours, pointBackgroundColor: colours,
                        pointBorderColor: colours, pointRadius: 3, borderWidth: 1, data: points }];
      if (port) {
        datasets.push(level('mean', port.mean_hz, '#000', points));
        datasets.push(level('+3\u03c3', port.mean_hz + 3 * port.sigma_hz, '#888', points));
        datasets.push(level('\u22123\u03c3', port.mean_hz - 3 * port.sigma_hz, '#888', points));
        if (port.limit_hz !== null) {
          datasets.push(level('+limit', port.limit_hz, '#d00000', points));
          datasets.push(level('\u2212limit', -port.limit_hz, '#d00000', points));
        }
      }
      if (chart) chart.destroy();
      chart = draw('chart-control', { type: 'line', data: { datasets: datasets },
                                      options: { parsing: false, scales: { x: timeAxis(timeText) } } });
    }
    select.addEventListener('change', function () { show(Number(select.value)); });
    show(0);
  })();

  // Sortable tables: a click on a heading sorts the rows by that column, numbers by
  // their value, texts as text; a second click turns the order round.
  Array.prototype.forEach.call(document.querySelectorAll('table.sortable'), function (table) {
    var headings = table.querySelectorAll('tr th');
    Array.prototype.forEach.call(headings, function (heading, column) {
      heading.classList.add('sort');
      heading.addEventListener('click', function () {
        var descending = heading.getAttribute('data-sorted') === 'ascending';
        Array.prototype.forEach.call(headings, function (h) { h.removeAttribute('data-sorted'); });
        heading.setAttribute('data-sorted', descending ? 'descending' : 'ascending');
        var rows = Array.prototype.filter.call(table.querySelectorAll('tr'), function (row) {
          return row.querySelectorAll('td').length === headings.length;
        });
        if (rows.length === 0) return;
        var parent = rows[0].parentNode;
        function key(row) {
          var cell = row.querySelectorAll('td')[column];
          var value = cell.getAttribute('data-value');
          if (value !== null && value !== '' && !isNaN(Number(value))) return { number: Number(value) };
          return { text: cell.textContent };
        }
        rows.sort(function (a, b) {
          var ka = key(a), kb = key(b), order;
          if ('number' in ka && 'number' in kb) order = ka.number - kb.number;
          else order = String(ka.text === undefined ? ka.number : ka.text)
            .localeCompare(String(kb.text === undefined ? kb.number : kb.text));
          return descending ? -order : order;
        });
        rows.forEach(function (row) { parent.appendChild(row); });
      });
    });
  });
})();
