import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  delete window.korvel;
  window.localStorage.clear();
  window.sessionStorage.clear();
});
