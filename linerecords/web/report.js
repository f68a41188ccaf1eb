// Draws the report's charts from the data block the program wrote into the page. The
// tables were written by the program, already escaped; nothing here turns data into
// markup: every text of a chart (days, station names, values) is drawn on its canvas
// by the charting library.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var palette = ['#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd', '#8c564b', '#e377c2', '#17becf', '#bcbd22'];

  // Tells a reader of the page (the browser test, a person's script) that the chart
  // has been drawn: the library has rendered it onto its canvas.
  var drawnMark = {
    id: 'drawnMark',
    afterRender: function (chart) { chart.canvas.setAttribute('data-drawn', 'true'); }
  };

  Chart.defaults.animation = false;
  Chart.defaults.responsive = false;

  function percent(fraction) { return Math.round(fraction * 1000) / 10; }

  function draw(id, config) {
    var canvas = document.getElementById(id);
    config.plugins = [drawnMark];
    return new Chart(canvas, config);
  }

  // Yield per day and station: one bar per station and day, the whole line as a line.
  (function () {
    var days = data.per_day.map(function (d) { return d.day; });
    var byDayStation = new Map();
    data.per_day_station.forEach(function (row) { byDayStation.set(row.day + '\u0000' + row.station, row); });
    var datasets = data.per_station.map(function (s, i) {
      return {
        type: 'bar',
        label: s.station,
        backgroundColor: palette[i % palette.length],
        data: days.map(function (day) {
          var row = byDayStation.get(day + '\u0000' + s.station);
          return row ? percent(row.yield) : null;
        })
      };
    });
    datasets.push({
      type: 'line',
      label: 'whole line',
      borderColor: '#000',
      backgroundColor: '#000',
      data: data.per_day.map(function (d) { return percent(d.yield); })
    });
    draw('chart-yield', {
      type: 'bar',
      data: { labels: days, datasets: datasets },
      options: { scales: { y: { min: 0, max: 100, title: { display: true, text: 'yield %' } } } }
    });
  })();

  draw('chart-runs-per-hour', {
    type: 'bar',
    data: {
      labels: data.runs_per_hour.map(function (h) { return h.hour; }),
      datasets: [{ label: 'runs', backgroundColor: palette[0], data: data.runs_per_hour.map(function (h) { return h.runs; }) }]
    },
    options: { scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } }
  });

  function distribution(id, rows, label, colour) {
    draw(id, {
      type: 'bar',
      data: {
        labels: rows.map(function (r) { return String(r.value); }),
        datasets: [{ label: label, backgroundColor: colour, data: rows.map(function (r) { return r.count; }) }]
      },
      options: { scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } }
    });
  }
  distribution('chart-load-capacitance', data.trim_distribution.load_capacitance, 'PASS records per load capacitance', palette[2]);
  distribution('chart-frequency-trim', data.trim_distribution.frequency_trim, 'PASS records per frequency trim', palette[3]);
})();
