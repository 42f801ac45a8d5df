// The maker's cloud-update notice of the selected game, until the user closes it for that game in this run.
import { useState } from "react";
import { useCloudUpdateQuery } from "../api/cloud-update-query";

export function useCloudUpdate(base: string, gameId: string) {
  const query = useCloudUpdateQuery(base, gameId);
  const [dismissed, setDismissed] = useState<Record<string, true>>({});
  const record = query.data;
  const shown = record?.active === true && gameId !== "" && !dismissed[gameId];
  return {
    record: shown ? record : null,
    dismiss: () => setDismissed((previous) => ({ ...previous, [gameId]: true })),
  };
}
