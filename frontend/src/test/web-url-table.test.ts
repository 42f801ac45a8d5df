// The native side reads addresses with its own helper (libcurl underneath); this test holds that helper's table
// against a WHATWG URL parser, so both sides of the browsing view read an address the same way.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { URL } from "whatwg-url";

interface UrlCase {
  input: string;
  refused?: boolean;
  scheme?: string;
  host?: string;
  segments?: string[];
  query?: string;
  pairs?: [string, string][];
}

const table = fileURLToPath(new globalThis.URL("../../../tests/data/net/web_url_cases.json", import.meta.url));
const cases = JSON.parse(readFileSync(table, "utf8")) as UrlCase[];

function segmentsOf(pathname: string): string[] {
  return pathname === "" ? [] : pathname.slice(1).split("/");
}

describe("the shared URL table", () => {
  const accepted = cases.filter((row) => !row.refused);

  it("holds rows of both kinds", () => {
    expect(accepted.length).toBeGreaterThan(10);
    expect(cases.length - accepted.length).toBeGreaterThan(10);
  });

  it.each(accepted.map((row) => [row.input, row] as const))("reads %s as the native helper does", (_, row) => {
    const url = new URL(row.input);
    expect(url.protocol).toBe(`${row.scheme}:`);
    expect(url.hostname.toLowerCase()).toBe(row.host);
    expect(segmentsOf(url.pathname)).toEqual(row.segments);
    expect(url.search.replace(/^\?/, "")).toBe(row.query);
    expect([...url.searchParams]).toEqual(row.pairs);
  });
});
