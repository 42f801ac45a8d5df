import { QueryClient } from "@tanstack/react-query";

// One cache for the whole page. Answers stay fresh for a minute, a failed fetch is tried once more, and a window
// that regains focus fetches nothing: the back end pushes the changes that matter as events. The features own
// their entries' keys.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 60_000, retry: 1, refetchOnWindowFocus: false },
    },
  });
}
