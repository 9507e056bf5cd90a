// Page behaviour of an exported chat. Words, names and captions come from
// data attributes and JSON, read as text: nothing in them runs as code.
(function () {
  "use strict";
  var HILITE_STYLES = 10;
  var hilite_count = 0, hilite_style = 0;

  function by_id(id) { return document.getElementById(id); }

  function is_shown(elem) { return elem && elem.style.display && elem.style.display != "none"; }

  window.toggle_element = function (id, id_hide) {
    var elem = by_id(id);
    if (!elem) return false;
    var show = !is_shown(elem);
    elem.style.display = show ? (elem.tagName == "TABLE" ? "table" : "block") : "none";
    elem.classList.remove("hidden");
    if (show && id_hide) {
      var other = by_id(id_hide);
      if (other) other.style.display = "none";
    }
    if (id == "timeline") timeline_shown(show);
    return false;
  };

  window.toggle_plusminus = function (link, id) {
    var elem = by_id(id);
    if (!elem) return false;
    var show = elem.classList.contains("hidden") || elem.style.display == "none";
    elem.classList.toggle("hidden", !show);
    elem.style.display = show ? (elem.tagName == "TABLE" ? "table" : "block") : "none";
    link.textContent = show ? "\u2013" : "+";
    return false;
  };

  function is_word_char(ch) {
    if (!ch) return false;
    var code = ch.charCodeAt(0);
    return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) ||
           code == 95 || code >= 0x81;
  }

  // Wraps every whole-word, case-insensitive occurrence of word in the text
  // of elem (outside links) into spans of the given classes.
  function wrap_occurrences(elem, word, classes, found) {
    var needle = word.toLowerCase();
    var walker = document.createTreeWalker(elem, NodeFilter.SHOW_TEXT, null);
    var nodes = [], node;
    while ((node = walker.nextNode())) {
      var inside_link = false;
      for (var p = node.parentNode; p && p != elem; p = p.parentNode)
        if (p.tagName == "A") { inside_link = true; break; }
      if (!inside_link) nodes.push(node);
    }
    nodes.forEach(function (text_node) {
      var text = text_node.nodeValue, lower = text.toLowerCase();
      if (lower.length != text.length) return;
      var pos = 0, index, pieces = [], last = 0;
      while ((index = lower.indexOf(needle, pos)) >= 0) {
        var end = index + needle.length;
        if (!is_word_char(text.charAt(index - 1)) && !is_word_char(text.charAt(end))) {
          pieces.push([index, end]);
        }
        pos = index + Math.max(needle.length, 1);
      }
      if (!pieces.length) return;
      var fragment = document.createDocumentFragment();
      pieces.forEach(function (piece) {
        fragment.appendChild(document.createTextNode(text.substring(last, piece[0])));
        var span = document.createElement("span");
        span.className = classes;
        span.textContent = text.substring(piece[0], piece[1]);
        fragment.appendChild(span);
        found.push(span);
        last = piece[1];
      });
      fragment.appendChild(document.createTextNode(text.substring(last)));
      text_node.parentNode.replaceChild(fragment, text_node);
    });
  }

  window.hilite = function (link) {
    var word = link.getAttribute("data-word") || "";
    var current = link.getAttribute("data-highlight");
    if (current) {
      var spans = by_id("content_table").querySelectorAll("span." + current);
      Array.prototype.forEach.call(spans, function (span) {
        var parent = span.parentNode;
        parent.replaceChild(document.createTextNode(span.textContent), span);
        parent.normalize();
      });
      link.className = link.className.replace(/\s*highlight\S*/g, "");
      link.removeAttribute("data-highlight");
      link.title = "Highlight '" + word + "' and go to first occurrence";
      return false;
    }
    hilite_count += 1;
    var id_class = "highlight_id" + hilite_count;
    var style_class = "highlight" + (hilite_style % HILITE_STYLES + 1);
    hilite_style += 1;
    link.setAttribute("data-highlight", id_class);
    link.className += " " + id_class + " " + style_class;
    link.title = "Unhighlight '" + word + "'";
    var found = [];
    var contents = document.getElementsByClassName("message_content");
    Array.prototype.forEach.call(contents, function (elem) {
      wrap_occurrences(elem, word, id_class + " " + style_class, found);
    });
    if (found.length) found[0].scrollIntoView({block: "center"});
    return false;
  };

  window.sort_stats = function (link) {
    if (link.classList.contains("selected")) return false;
    var field = link.getAttribute("data-sort");
    var rows = Array.prototype.slice.call(document.querySelectorAll("#stats_data tr.stats_row"));
    if (!rows.length) return false;
    var parent = rows[0].parentNode;
    function value(row) {
      var v = row.getAttribute("data-" + field);
      return v === null || v === "" ? null : parseFloat(v);
    }
    function name(row) { return row.getAttribute("data-name") || ""; }
    rows.sort(function (a, b) {
      if (field == "name") return name(a) < name(b) ? -1 : name(a) > name(b) ? 1 : 0;
      var va = value(a), vb = value(b);
      if (va === null && vb === null) return name(a) < name(b) ? -1 : name(a) > name(b) ? 1 : 0;
      if (va === null) return 1;
      if (vb === null) return -1;
      if (va != vb) return vb - va;
      return name(a) < name(b) ? -1 : name(a) > name(b) ? 1 : 0;
    });
    rows.forEach(function (row) { parent.appendChild(row); });
    Array.prototype.forEach.call(document.querySelectorAll("a[data-sort]"), function (a) {
      a.classList.toggle("selected", a === link);
    });
    return false;
  };

  // Timeline following: entries of the rows in view are highlighted.
  var timeline_map = {}, observer = null, pending = [], pending_timer = null;
  var click_time = 0, in_view = {}, last_scroll_top = 0, tracking = false;

  function timeline_shown(shown) {
    tracking = shown;
    if (shown) refresh_timeline();
  }

  function refresh_timeline() {
    if (!tracking) return;
    var highlighted = {};
    Object.keys(in_view).forEach(function (id) {
      (timeline_map[id] || []).forEach(function (entry) { highlighted[entry] = true; });
    });
    var items = document.querySelectorAll("#timeline li");
    var first = null, last = null;
    Array.prototype.forEach.call(items, function (li) {
      var on = !!highlighted[li.id];
      li.classList.toggle("highlight", on);
      if (on) { if (!first) first = li; last = li; }
    });
    if (!first || Date.now() - click_time < 500) return;
    var content = by_id("content_table");
    var down = content ? window.pageYOffset >= last_scroll_top : true;
    last_scroll_top = window.pageYOffset;
    var next = down ? last.nextElementSibling : first.previousElementSibling;
    while (next && next.classList.contains("root")) {
      var further = down ? next.nextElementSibling : next.previousElementSibling;
      if (!further) break;
      next = further;
    }
    (next || (down ? last : first)).scrollIntoView({block: "nearest"});
  }

  function observe_rows() {
    if (!("IntersectionObserver" in window)) return;
    var content = by_id("content_table");
    if (!content) return;
    observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) { pending.push(entry); });
      if (pending_timer) return;
      pending_timer = window.setTimeout(function () {
        pending.forEach(function (entry) {
          var id = (entry.target.id || "").replace("message:", "");
          if (!id) return;
          if (entry.isIntersecting) in_view[id] = true; else delete in_view[id];
        });
        pending = [];
        pending_timer = null;
        refresh_timeline();
      }, 100);
    }, {threshold: [0, 1]});
    Array.prototype.forEach.call(content.querySelectorAll("tr"), function (row) { observer.observe(row); });
  }

  function init() {
    var data = by_id("timeline_data");
    if (data) {
      try { timeline_map = JSON.parse(data.textContent) || {}; } catch (e) { timeline_map = {}; }
    }
    document.addEventListener("click", function (event) {
      var target = event.target.closest ? event.target.closest("a, #darkmode") : null;
      if (!target) return;
      if (target.id == "darkmode") { document.body.classList.toggle("darkmode"); return; }
      if (target.hasAttribute("data-toggle")) {
        event.preventDefault();
        toggle_element(target.getAttribute("data-toggle"), target.getAttribute("data-hide"));
      } else if (target.hasAttribute("data-plusminus")) {
        event.preventDefault();
        toggle_plusminus(target, target.getAttribute("data-plusminus"));
      } else if (target.hasAttribute("data-word")) {
        event.preventDefault();
        hilite(target);
      } else if (target.hasAttribute("data-sort")) {
        event.preventDefault();
        sort_stats(target);
      } else if (target.closest("#timeline")) {
        click_time = Date.now();
      }
    });
    observe_rows();
  }

  if (document.readyState == "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
