"use strict";
// Lint rules for the page scripts, the local pages, the framework's page API
// the fake messaging page of the tests, and the JavaScript tests.
const js = require("@eslint/js");
const globals = require("globals");

const strictRules = {
  eqeqeq: ["error", "always"],
  "no-var": "error",
  "prefer-const": "error",
  "no-undef": "error",
  "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
};

module.exports = [
  { ignores: ["node_modules/**", "build/**", "build-asan/**", "settings-ui/vendor/**"] },
  js.configs.recommended,
  {
    files: [
      "page-scripts/**/*.js",
      "settings-ui/**/*.js",
      "src/platform/js/**/*.js",
      "tests/fixtures/messaging-page/**/*.js",
    ],
    languageOptions: { ecmaVersion: 2022, sourceType: "script", globals: { ...globals.browser } },
    rules: strictRules,
  },
  {
    files: ["settings-ui/**/*.mjs"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.browser } },
    rules: strictRules,
  },
  {
    files: ["tests/js/**/*.js", "tests/platform/**/*.js", "eslint.config.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "commonjs", globals: { ...globals.node } },
    rules: strictRules,
  },
];
