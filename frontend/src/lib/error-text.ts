// The text of a failure as the page shows it: the back end rejects with its error text, the page with an Error.
// Anything else has no text of its own and reads as `fallback`.
export function errorText(error: unknown, fallback = ""): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return fallback;
}

// The back end's report of a download the user cancelled: an end, not a failure.
export const kDownloadCancelledText = "下载已取消";
