// Local and tab-lifetime storage that never throws: unreadable values read as missing, failed writes are ignored.

function area(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readText(key: string, kind: "local" | "session" = "local"): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string, kind: "local" | "session" = "local"): void {
  try {
    area(kind)?.setItem(key, value);
  } catch {
    // Storage full or refused: the page works on without remembering.
  }
}

export function removeKey(key: string, kind: "local" | "session" = "local"): void {
  try {
    area(kind)?.removeItem(key);
  } catch {
    // As above.
  }
}

// A stored JSON value that does not parse, or is not a plain object, reads as an empty object.
export function readObject(key: string): Record<string, unknown> {
  const text = readText(key);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function writeObject(key: string, value: Record<string, unknown>): void {
  writeText(key, JSON.stringify(value));
}
