import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { resetEndpointsForTests } from "../client/endpoints";

// A loaded machine can take over a second to load a lazily imported module (the file pickers' dialog module):
// waits on the page's effects get a generous bound instead of the library's one second.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  delete window.__KORVEL__;
  window.localStorage.clear();
  window.sessionStorage.clear();
  resetEndpointsForTests();
});
