import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  delete window.__KORVEL__;
  window.localStorage.clear();
  window.sessionStorage.clear();
});
