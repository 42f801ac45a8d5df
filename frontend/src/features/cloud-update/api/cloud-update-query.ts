import { useQuery } from "@tanstack/react-query";
import { fetchCloudUpdate } from "../../../client/content-backend";
import { contentQueryKey, kContentQueryOptions } from "../../../lib/content-query";

export function useCloudUpdateQuery(base: string, gameId: string) {
  return useQuery({
    ...kContentQueryOptions,
    queryKey: contentQueryKey("cloud-update", base, gameId),
    queryFn: () => fetchCloudUpdate(base, gameId),
    enabled: base !== "" && gameId !== "",
  });
}
