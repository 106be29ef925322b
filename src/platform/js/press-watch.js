"use strict";
// What each press of the user's pointer landed on, for the program: the link
// under the press (the innermost one on the press's path), or "" for
// anything else. The program lets a page hand the browser a link only when
// the user's press landed on that very link, so what the pointer rests on
// after the press (a link the page lays under it, a scroll, a click the
// program makes) can never count for it.
//
// The web-process extension evaluates this in every frame right after the
// frame's global object is created, before any script of the page, and
// calls the function with the native report function, which stays in this
// closure alone. The listener is the first on the window's capture path
// and reads the event only through what it took before the page ran, so a
// page can neither hide a press nor change what it reports. Only the
// display's own presses (isTrusted) are told; the program tells the user's
// from the clicks it makes itself.
//
// It runs on every press in every frame: each node of the path is told by
// its kind and name, which never throws, and only a link's own address is
// read.
(function (report) {
  const apply = Reflect.apply;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const composedPath = Event.prototype.composedPath;
  const nodeType = getter(Node.prototype, "nodeType");
  const localName = getter(Element.prototype, "localName");
  const namespaceURI = getter(Element.prototype, "namespaceURI");
  const hasAttribute = Element.prototype.hasAttribute;
  const getAttributeNS = Element.prototype.getAttributeNS;
  const anchorHref = getter(HTMLAnchorElement.prototype, "href");
  const areaHref = getter(HTMLAreaElement.prototype, "href");
  const baseURI = getter(Node.prototype, "baseURI");
  const UrlOf = URL;
  const urlHref = getter(URL.prototype, "href");
  const listen = EventTarget.prototype.addEventListener;
  // The frame's own global, the last stop of every press's path and the
  // only one on it that is no node.
  const frameGlobal = window;
  const ELEMENT_NODE = 1;
  const HTML = "http://www.w3.org/1999/xhtml";
  const SVG = "http://www.w3.org/2000/svg";
  const XLINK = "http://www.w3.org/1999/xlink";

  // The address of the link |node| is, "" for a link whose address is no
  // URL, or null when it is none (a link needs an href). Nothing here looks
  // up what the page may have replaced since: no global names, no
  // iterators, no methods read off the event or the node.
  function linkOf(node) {
    if (node === frameGlobal || apply(nodeType, node, []) !== ELEMENT_NODE) return null;
    const name = apply(localName, node, []);
    if (name !== "a" && name !== "area") return null;
    const space = apply(namespaceURI, node, []);
    if (space === HTML) {
      if (!apply(hasAttribute, node, ["href"])) return null;
      return apply(name === "a" ? anchorHref : areaHref, node, []);
    }
    if (space !== SVG || name !== "a") return null;
    // As the engine reads an SVG link: href before xlink:href.
    let value = apply(getAttributeNS, node, [null, "href"]);
    if (value === null) value = apply(getAttributeNS, node, [XLINK, "href"]);
    if (value === null) return null;
    try {
      return apply(urlHref, new UrlOf(value, apply(baseURI, node, [])), []);
    } catch (_) {
      return "";
    }
  }

  apply(listen, window, [
    "pointerdown",
    function (event) {
      if (!event.isTrusted) return;
      let link = "";
      try {
        const path = apply(composedPath, event, []);
        for (let i = 0; i < path.length; i++) {
          const found = linkOf(path[i]);
          if (found !== null) {
            link = found;
            break;
          }
        }
      } catch (_) {
        link = "";
      }
      report(link);
    },
    true,
  ]);
});
