"use strict";
// Every text of the interface has both languages: each key of the settings
// page's catalogue that a page names is in both packs, and each text table
// a page or page script keeps for itself ({en: {...}, zh: {...}}) has a
// Chinese text for every English one. The pages are read as JavaScript
// (espree, ESLint's parser), so a key built in a table or a text in a nested
// table counts as one written inline.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const espree = require("espree");
const { catalogue, readRepoFile } = require("./harness");

const ROOT = path.join(__dirname, "..", "..");
const HAN = /[\u4e00-\u9fff]/;

function scripts(folder) {
  return fs
    .readdirSync(path.join(ROOT, folder))
    .filter((name) => name.endsWith(".js"))
    .map((name) => folder + "/" + name);
}

function parse(file) {
  return espree.parse(readRepoFile(file), { ecmaVersion: "latest", sourceType: "script", loc: true });
}

// Calls |visit| on every node of |ast|.
function walk(node, visit) {
  if (!node || typeof node.type !== "string") return;
  visit(node);
  for (const [field, value] of Object.entries(node)) {
    if (field === "loc" || field === "range") continue;
    if (Array.isArray(value)) for (const child of value) walk(child, visit);
    else if (value && typeof value === "object") walk(value, visit);
  }
}

function propertyName(prop) {
  if (prop.type !== "Property" || prop.computed) return null;
  return prop.key.type === "Identifier" ? prop.key.name : String(prop.key.value);
}

const PACKS = catalogue();

test("every catalogue key the settings pages name has an English and a Chinese text", () => {
  const groups = new Set(Object.keys(PACKS.en).map((key) => key.split(".")[0]));
  // A catalogue key: a known group, a dot and a name ("security.errMismatch").
  const looksLikeKey = (text) => {
    // A prefix the page completes ("translation.endpoint_") is not one.
    const m = /^([a-z]+)\.[A-Za-z_]*[A-Za-z](\.[A-Za-z]+)?$/.exec(text);
    return m !== null && groups.has(m[1]);
  };
  const named = new Map();  // key -> where
  const files = scripts("settings-ui").filter((f) => f !== "settings-ui/i18n.js");
  for (const file of files) {
    walk(parse(file), (node) => {
      const texts = [];
      if (node.type === "Literal" && typeof node.value === "string") texts.push(node.value);
      if (node.type === "TemplateElement") texts.push(node.value.cooked);
      for (const text of texts) {
        // Markup written in a script names its keys in its attributes.
        for (const m of text.matchAll(/data-i18n(?:-[a-z-]+)?="([^"]+)"/g)) named.set(m[1], file);
        if (looksLikeKey(text)) named.set(text, file + ":" + node.loc.start.line);
      }
    });
  }
  for (const html of fs.readdirSync(path.join(ROOT, "settings-ui")).filter((n) => n.endsWith(".html"))) {
    for (const m of readRepoFile("settings-ui/" + html).matchAll(/data-i18n(?:-[a-z-]+)?="([^"]+)"/g)) {
      named.set(m[1], "settings-ui/" + html);
    }
  }
  assert.ok(named.size > 300, "the pages were read: " + named.size + " keys");
  assert.ok(named.has("security.errMismatch"), "keys kept in a table count");
  const missing = [];
  for (const [key, where] of named) {
    for (const lang of ["en", "zh"]) {
      const text = PACKS[lang][key];
      if (typeof text !== "string" || !text.trim()) missing.push(lang + " " + key + " (" + where + ")");
    }
    const same = PACKS.zh[key] === PACKS.en[key];
    if (typeof PACKS.zh[key] === "string" && same && /[a-z]{3}/.test(PACKS.en[key]) && !NAMES.has(PACKS.en[key]) &&
        !/^https?:\/\/\S+$/.test(PACKS.en[key])) {
      missing.push("zh " + key + " is the English text (" + where + ")");
    }
  }
  assert.deepEqual(missing, []);
});

// Texts that are the same in both languages: names, and a language's name
// written in that language (the interface language picker).
const NAMES = new Set(["Vellumbrook", "WhatsApp", "DeepL", "DeepLX", "ChatGPT", "Google", "Bing", "Yandex", "English"]);

test("every text table of the pages and page scripts has a Chinese text for each English one", () => {
  const problems = [];
  let tables = 0;
  for (const file of [...scripts("settings-ui"), ...scripts("page-scripts")]) {
    walk(parse(file), (node) => {
      if (node.type !== "ObjectExpression") return;
      const byLang = {};
      for (const prop of node.properties) {
        const name = propertyName(prop);
        if ((name === "en" || name === "zh") && prop.value.type === "ObjectExpression") byLang[name] = prop.value;
      }
      if (!byLang.en || !byLang.zh) return;
      tables += 1;
      const texts = (obj) => {
        const out = new Map();
        for (const prop of obj.properties) {
          const name = propertyName(prop);
          if (name !== null) out.set(name, prop.value);
        }
        return out;
      };
      const en = texts(byLang.en);
      const zh = texts(byLang.zh);
      const where = file + ":" + node.loc.start.line;
      for (const [name, value] of en) {
        const other = zh.get(name);
        if (!other) {
          problems.push(where + " zh." + name + " is missing");
          continue;
        }
        // A literal text: Chinese in the Chinese table, unless it is a name
        // or holds no words at all.
        if (other.type === "Literal" && typeof other.value === "string") {
          const words = other.value.replace(/\{[A-Za-z0-9_]+\}/g, "");
          if (!HAN.test(words) && /[A-Za-z]{3}/.test(words) && !NAMES.has(words.trim())) {
            problems.push(where + " zh." + name + " is not Chinese: " + other.value);
          }
        }
        if (value.type === "Literal" && other.type !== value.type && other.type !== "TemplateLiteral" &&
            other.type !== "ArrowFunctionExpression" && other.type !== "FunctionExpression") {
          problems.push(where + " zh." + name + " is a " + other.type);
        }
      }
      for (const name of zh.keys()) if (!en.has(name)) problems.push(where + " en." + name + " is missing");
    });
  }
  assert.ok(tables >= 9, "the tables were found: " + tables);
  assert.deepEqual(problems, []);
});
