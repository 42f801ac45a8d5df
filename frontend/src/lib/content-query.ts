// The cache entries of content-backend answers: never retried, so that a failure shows the screens' own empty
// states until the entry goes stale and is asked for again.
export function contentQueryKey(name: string, base: string, ...rest: string[]) {
  return ["desktop", "remote-backend", name, base, ...rest] as const;
}

export const kContentQueryOptions = { retry: false, refetchOnWindowFocus: false } as const;
