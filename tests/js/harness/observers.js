"use strict";
// IntersectionObserver and ResizeObserver stand-ins for jsdom pages: they
// keep what they observe, and tests decide when entries are delivered.
//
//   page.observers.intersect(el, true)   every observer of el sees it enter
//   page.observers.resize(el, {width, height})

function installObservers(window) {
  const intersection = new Set();
  const resize = new Set();

  function rectOf(el) {
    return el.getBoundingClientRect ? el.getBoundingClientRect() : { x: 0, y: 0, width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0 };
  }

  // What both observers share: a callback and the set of observed targets,
  // kept in |registry| while connected.
  class Observer {
    constructor(callback, registry) {
      this._callback = callback;
      this._targets = new Set();
      this._registry = registry;
      registry.add(this);
    }
    observe(el) {
      this._targets.add(el);
      this._registry.add(this);
    }
    unobserve(el) {
      this._targets.delete(el);
    }
    disconnect() {
      this._targets.clear();
      this._registry.delete(this);
    }
  }

  class IntersectionObserver extends Observer {
    constructor(callback, options) {
      super(callback, intersection);
      this.root = (options && options.root) || null;
      this.rootMargin = (options && options.rootMargin) || "0px";
      const t = options && options.threshold;
      this.thresholds = Array.isArray(t) ? t : [t === undefined ? 0 : t];
    }
    takeRecords() {
      return [];
    }
  }

  class ResizeObserver extends Observer {
    constructor(callback) {
      super(callback, resize);
    }
  }

  window.IntersectionObserver = IntersectionObserver;
  window.ResizeObserver = ResizeObserver;

  return {
    intersectionObservers: () => Array.from(intersection),
    resizeObservers: () => Array.from(resize),
    // Tells every observer of |el| (or of each element of a list) that it
    // entered (true) or left (false) the viewport.
    intersect(elements, isIntersecting) {
      const list = Array.isArray(elements) ? elements : [elements];
      for (const obs of Array.from(intersection)) {
        const entries = list
          .filter((el) => obs._targets.has(el))
          .map((el) => {
            const rect = rectOf(el);
            return {
              target: el,
              isIntersecting: !!isIntersecting,
              intersectionRatio: isIntersecting ? 1 : 0,
              boundingClientRect: rect,
              intersectionRect: isIntersecting ? rect : { x: 0, y: 0, width: 0, height: 0 },
              rootBounds: null,
              time: 0,
            };
          });
        if (entries.length) obs._callback(entries, obs);
      }
    },
    // Every observed element of every observer enters the viewport.
    intersectAll() {
      for (const obs of Array.from(intersection)) this.intersect(Array.from(obs._targets), true);
    },
    resize(el, size) {
      for (const obs of Array.from(resize)) {
        if (!obs._targets.has(el)) continue;
        const rect = Object.assign({ x: 0, y: 0, top: 0, left: 0 }, size);
        obs._callback([{ target: el, contentRect: rect, borderBoxSize: [{ inlineSize: size.width, blockSize: size.height }] }], obs);
      }
    },
    observes(el) {
      return Array.from(intersection).some((o) => o._targets.has(el)) || Array.from(resize).some((o) => o._targets.has(el));
    },
  };
}

module.exports = { installObservers };
