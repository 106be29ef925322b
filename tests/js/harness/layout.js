"use strict";
// A small layout stand-in for jsdom, which lays nothing out: an element that
// is rendered (connected, with no hidden or display:none element on its way
// to the root) gets a default box, or the box a test gave it; one that is not
// rendered gets an empty box and no client rectangles. Also provides
// innerText (jsdom has none), scrollIntoView and the offset properties.
//
//   page.layout.set(el, {x, y, width, height})
//   page.layout.viewport(width, height)

const DEFAULT_BOX = { x: 0, y: 0, width: 200, height: 24 };

function installLayout(window) {
  const boxes = new WeakMap();
  const proto = window.Element.prototype;
  const htmlProto = window.HTMLElement.prototype;

  function rendered(el) {
    if (!el.isConnected) return false;
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      if (n.hasAttribute("hidden")) return false;
      if (n.style && n.style.display === "none") return false;
      const cs = window.getComputedStyle(n);
      if (cs.display === "none") return false;
    }
    return true;
  }

  function rect(box) {
    const { x, y, width, height } = box;
    return { x, y, width, height, top: y, left: x, right: x + width, bottom: y + height, toJSON() { return { x, y, width, height }; } };
  }

  function boxOf(el) {
    if (!rendered(el)) return null;
    return boxes.get(el) || DEFAULT_BOX;
  }

  proto.getBoundingClientRect = function () {
    return rect(boxOf(this) || { x: 0, y: 0, width: 0, height: 0 });
  };
  proto.getClientRects = function () {
    const box = boxOf(this);
    const list = box ? [rect(box)] : [];
    list.item = (i) => list[i] || null;
    return list;
  };
  proto.scrollIntoView = function () {};
  if (!proto.scrollTo) proto.scrollTo = function () {};

  const define = (p, name, get, set) =>
    Object.defineProperty(p, name, { configurable: true, enumerable: true, get, set });
  define(htmlProto, "offsetParent", function () {
    return boxOf(this) ? this.parentElement || this.ownerDocument.body : null;
  });
  for (const [name, key] of [
    ["offsetWidth", "width"],
    ["offsetHeight", "height"],
    ["clientWidth", "width"],
    ["clientHeight", "height"],
  ]) {
    define(htmlProto, name, function () {
      const box = boxOf(this);
      return box ? Math.round(box[key]) : 0;
    });
  }
  define(htmlProto, "offsetTop", function () {
    const box = boxOf(this);
    return box ? box.y : 0;
  });
  define(htmlProto, "offsetLeft", function () {
    const box = boxOf(this);
    return box ? box.x : 0;
  });

  // Rendered text: hidden parts skipped, <br> as a line feed, a line feed
  // between block elements.
  const BLOCK = new Set(["P", "DIV", "LI", "UL", "OL", "SECTION", "HEADER", "FOOTER", "H1", "H2", "H3", "H4", "TR", "TABLE", "FORM"]);
  function renderedText(el) {
    let out = "";
    const walk = (node) => {
      for (const child of Array.from(node.childNodes)) {
        if (child.nodeType === 3) {
          out += child.data;
        } else if (child.nodeType === 1) {
          if (child.nodeName === "BR") {
            out += "\n";
            continue;
          }
          if (child.nodeName === "SCRIPT" || child.nodeName === "STYLE") continue;
          if (child.hasAttribute("hidden") || (child.style && child.style.display === "none")) continue;
          const block = BLOCK.has(child.nodeName);
          if (block && out && !out.endsWith("\n")) out += "\n";
          walk(child);
          if (block && out && !out.endsWith("\n")) out += "\n";
        }
      }
    };
    walk(el);
    return out.replace(/\n$/, "");
  }
  define(
    htmlProto,
    "innerText",
    function () {
      return renderedText(this);
    },
    function (value) {
      this.textContent = "";
      String(value)
        .split("\n")
        .forEach((line, i) => {
          if (i > 0) this.appendChild(this.ownerDocument.createElement("br"));
          if (line) this.appendChild(this.ownerDocument.createTextNode(line));
        });
    },
  );

  return {
    set(el, box) {
      boxes.set(el, Object.assign({}, DEFAULT_BOX, box));
    },
    clear(el) {
      boxes.delete(el);
    },
    isRendered: rendered,
    viewport(width, height) {
      window.innerWidth = width;
      window.innerHeight = height;
    },
  };
}

module.exports = { installLayout };
