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
(function (report) {
  const apply = Reflect.apply;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const composedPath = Event.prototype.composedPath;
  const hasAttribute = Element.prototype.hasAttribute;
  // Each of these refuses an element of another kind, whatever its
  // prototype was made to say.
  const htmlLinks = [getter(HTMLAnchorElement.prototype, "href"), getter(HTMLAreaElement.prototype, "href")];
  const svgHref = getter(SVGAElement.prototype, "href");
  const animVal = getter(SVGAnimatedString.prototype, "animVal");
  const baseURI = getter(Node.prototype, "baseURI");
  const UrlOf = URL;
  const urlHref = getter(URL.prototype, "href");
  const listen = EventTarget.prototype.addEventListener;

  // The link |node| is, or null when it is none (a link needs an href).
  // Nothing here looks up what the page may have replaced since: no global
  // names, no iterators, no methods read off the event or the node.
  function linkOf(node) {
    for (let i = 0; i < htmlLinks.length; i++) {
      try {
        const url = apply(htmlLinks[i], node, []);
        return apply(hasAttribute, node, ["href"]) ? url : null;
      } catch (_) {
        // Not an element of this kind.
      }
    }
    try {
      const value = apply(animVal, apply(svgHref, node, []), []);
      if (!apply(hasAttribute, node, ["href"]) && !apply(hasAttribute, node, ["xlink:href"])) return null;
      return apply(urlHref, new UrlOf(value, apply(baseURI, node, [])), []);
    } catch (_) {
      return null;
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
