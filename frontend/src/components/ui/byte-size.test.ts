import { describe, expect, it } from "vitest";
import { formatByteSize } from "./byte-size";

describe("byte size", () => {
  it.each([
    [1_048_576, "1.00 MB"],
    [1024, "1.0 KB"],
    [1023, "1023 B"],
  ])("byte size %s is %s", (value, text) => expect(formatByteSize(value)).toBe(text));
});
