// The address the current site opens for the selected game: for Nexus, in the game's domain, which the back end
// matches for a game the site's map does not know (a failed match can be tried again).
import { useState } from "react";
import { gameSlug, needsNexusMatch, siteAddress, type BrowseGame, type BrowseSite, type NexusMatch } from "../sites";
import { useNexusDomain, type NexusDomainState } from "./use-nexus-domain";

export interface SiteAddressInputs {
  inShell: boolean;
  active: boolean;
  site: BrowseSite | null;
  game: BrowseGame | null;
  nexusWeb: string;
}

export interface SiteAddress {
  address: string;
  // Whether the site needs the game's Nexus domain matched.
  needed: boolean;
  domain: NexusDomainState;
  // The match, once it is the selected game's.
  matched: NexusMatch | null;
  retryDomain: () => void;
}

export function useSiteAddress({ inShell, active, site, game, nexusWeb }: SiteAddressInputs): SiteAddress {
  const [retry, setRetry] = useState(0);
  const needed = needsNexusMatch(site, game);
  const domain = useNexusDomain({
    inShell,
    active,
    needed,
    gameId: game?.id ?? "",
    gameName: game?.name ?? "",
    slug: gameSlug(game?.executableHint),
    retry,
  });
  const address = siteAddress({ site, game, nexusWeb, needed, match: domain.match, failed: domain.failed });
  const matched = domain.match && game && domain.match.gameId === game.id ? domain.match : null;
  return { address, needed, domain, matched, retryDomain: () => setRetry((n) => n + 1) };
}
