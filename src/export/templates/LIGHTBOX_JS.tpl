/* Picture viewer: a click on an element carrying data-jslghtbx shows its
   picture (the attribute's value, else the element's src) enlarged over the
   page, with the caption of data-jslghtbx-caption; pictures of the same
   data-jslghtbx-group are stepped through with the arrows or arrow keys.
   Escape or a click beside the picture closes it. Without carousel, stepping
   stops at the first and the last picture. */
function Lightbox() {
  var self = this, options = {}, items = [], index = 0;
  var box = null, picture = null, caption = null, prev = null, next = null;

  function make(tag, cls, parent) {
    var elem = document.createElement(tag);
    if (cls) elem.className = cls;
    if (parent) parent.appendChild(elem);
    return elem;
  }

  function build() {
    box = make("div", "jslghtbx", document.body);
    var wrapper = make("div", "jslghtbx-contentwrapper", box);
    picture = make("img", "", wrapper);
    caption = make("div", "jslghtbx-caption", wrapper);
    var close = make("span", "jslghtbx-close", box);
    prev = make("span", "jslghtbx-prev", box);
    next = make("span", "jslghtbx-next", box);
    close.textContent = "\u00D7";
    prev.textContent = "\u2039";
    next.textContent = "\u203A";
    close.title = "Close";
    prev.title = "Previous";
    next.title = "Next";
    close.addEventListener("click", self.close);
    prev.addEventListener("click", function(e) { e.stopPropagation(); self.step(-1); });
    next.addEventListener("click", function(e) { e.stopPropagation(); self.step(1); });
    box.addEventListener("click", function(e) { if (e.target === box) self.close(); });
  }

  function source(elem) {
    return elem.getAttribute("data-jslghtbx") || elem.getAttribute("src") || elem.getAttribute("href") || "";
  }

  function show() {
    var elem = items[index];
    picture.src = source(elem);
    caption.textContent = elem.getAttribute("data-jslghtbx-caption") || "";
    caption.classList.toggle("jslghtbx-hidden", !caption.textContent);
    var carousel = options.carousel && items.length > 1;
    prev.classList.toggle("jslghtbx-hidden", !carousel && index <= 0);
    next.classList.toggle("jslghtbx-hidden", !carousel && index >= items.length - 1);
  }

  self.open = function(elem) {
    if (!box) build();
    var group = elem.getAttribute("data-jslghtbx-group");
    items = group ? Array.prototype.filter.call(document.querySelectorAll("[data-jslghtbx-group]"),
                                                function(x) { return x.getAttribute("data-jslghtbx-group") == group; })
                  : [elem];
    index = Math.max(0, items.indexOf(elem));
    show();
    box.classList.add("jslghtbx-active");
  };

  self.step = function(delta) {
    if (!items.length) return;
    var target = index + delta;
    if (options.carousel) target = (target + items.length) % items.length;
    if (target < 0 || target >= items.length) return;
    index = target;
    show();
  };

  self.close = function() {
    if (box) box.classList.remove("jslghtbx-active");
  };

  self.load = function(opts) {
    options = opts || {};
    Array.prototype.forEach.call(document.querySelectorAll("[data-jslghtbx]"), function(elem) {
      elem.addEventListener("click", function(e) {
        e.preventDefault();
        self.open(elem);
      });
    });
    document.addEventListener("keydown", function(e) {
      if (!box || !box.classList.contains("jslghtbx-active")) return;
      if (e.key == "Escape") self.close();
      else if (e.key == "ArrowLeft") self.step(-1);
      else if (e.key == "ArrowRight") self.step(1);
    });
  };
}

/* Starts the viewer once for the page, without carousel. */
function start_lightbox() {
  new Lightbox().load({carousel: false});
}
