// The served page's own script: it asks the server twice a second what is new and puts
// new alerts and records at the top of their lists, without a reload. Text goes in as
// text, never as markup.
namespace linerecords {

extern const char kLiveScript[];
const char kLiveScript[] = R"JS((function () {
  'use strict';
  var after = 0;
  var shown = 200;
  function add(listId, text, kind) {
    var list = document.getElementById(listId);
    if (!list) return;
    var item = document.createElement('li');
    item.className = kind;
    item.textContent = text;
    list.insertBefore(item, list.firstChild);
    while (list.children.length > shown) list.removeChild(list.lastChild);
  }
  function show(event) {
    if (event.type === 'alert') {
      add('live-alerts', event.alert.raised_at + ' ' + event.alert.message, 'alert ' + event.alert.kind);
    } else if (event.type === 'record') {
      add('live-records', event.recorded_at + ' ' + event.station + ' ' + event.result + ' ' +
          (event.address || '(no address)') + ' ' + event.path, 'record ' + event.result);
    }
  }
  function look() {
    var request = new XMLHttpRequest();
    request.open('GET', '/live?after=' + after);
    request.onload = function () {
      if (request.status === 200) {
        var answer = JSON.parse(request.responseText);
        answer.events.forEach(show);
        after = answer.next;
      }
      setTimeout(look, 500);
    };
    request.onerror = function () { setTimeout(look, 2000); };
    request.send();
  }
  look();
})();
)JS";

}  // namespace linerecords
