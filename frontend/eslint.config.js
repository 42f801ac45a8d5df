// The page's linter: the TypeScript rules and React's rules of hooks over src, and no function of the page's own
// code longer than 150 lines.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: {
      // The two rules of hooks: hooks called in the same order on every render,
      // and effects and memos listing what they read. The plugin's other rules
      // judge code for the React Compiler, which does not build this page.
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A name that starts with "_" is unused on purpose, as TypeScript's own check takes it; so is a name
      // destructured only to leave it out of the rest.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    // A function of the page is read as a whole: past 150 lines (counted with its blank lines and comments) it
    // becomes named components and hooks. Tests keep their tables and flows in one piece.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/test/**", "src/**/test/**"],
    rules: {
      "max-lines-per-function": ["error", { max: 150, skipBlankLines: false, skipComments: false }],
    },
  },
);
