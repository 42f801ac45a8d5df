// Finding the Nexus domain of a game the site's map does not know, through the back end's matching (aliases, the
// store's search, the Nexus games list). A match is kept for the life of the screen; an answer that comes after
// the game, the screen's visibility or a retry changed is dropped unread.
import { useEffect, useRef, useState } from "react";
import { resolveNexusDomain } from "../../../client/commands";
import type { NexusMatch } from "../sites";

export interface NexusDomainInputs {
  inShell: boolean;
  active: boolean;
  needed: boolean;
  gameId: string;
  gameName: string;
  slug: string;
  retry: number;
}

export interface NexusDomainState {
  match: NexusMatch | null;
  failed: boolean;
}

export function useNexusDomain({ inShell, active, needed, gameId, gameName, slug, retry }: NexusDomainInputs): NexusDomainState {
  const cache = useRef(new Map<string, { domain: string; name: string }>());
  const [state, setState] = useState<NexusDomainState>({ match: null, failed: false });

  useEffect(() => {
    if (!needed || !inShell || gameId === "" || gameName === "") {
      setState({ match: null, failed: false });
      return;
    }
    if (!active) return;
    const cached = cache.current.get(gameId);
    if (cached) {
      setState({ match: { gameId, ...cached }, failed: false });
      return;
    }
    setState({ match: null, failed: false });
    let current = true;
    resolveNexusDomain(gameName, slug === "" ? null : slug).then(
      (answer) => {
        if (!current) return;
        if (answer && typeof answer.domain === "string" && answer.domain !== "") {
          const found = { domain: answer.domain, name: String(answer.name ?? answer.domain) };
          cache.current.set(gameId, found);
          setState({ match: { gameId, ...found }, failed: false });
        } else {
          setState({ match: null, failed: true });
        }
      },
      () => {
        if (current) setState({ match: null, failed: true });
      },
    );
    return () => {
      current = false;
    };
  }, [inShell, active, needed, gameId, gameName, slug, retry]);

  return state;
}
