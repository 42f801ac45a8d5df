// The text of a failure as the page shows it: the back end rejects with its error text, the page with an Error.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "";
}
