// What the home screen makes of the content backend's home record: one large card, up to four small ones and the
// quick links. Only an explicit `active: false` hides an entry; the backend's own order breaks ties.
import type { HomeAnnouncement, HomeContent, HomeQuickLink } from "../../../client/content-backend";

export const kSmallCardPlaces = 4;

export interface HomeCards {
  large: HomeAnnouncement | null;
  small: HomeAnnouncement[];
  quickLinks: HomeQuickLink[];
}

const sortOrder = (card: HomeAnnouncement) => (typeof card.sort_order === "number" ? card.sort_order : 0);

export function selectHomeCards(content: HomeContent | undefined): HomeCards {
  // Array sort is stable, so cards of equal order keep the backend's order.
  const kept = (content?.announcements ?? []).filter((card) => card.active !== false);
  kept.sort((a, b) => sortOrder(a) - sortOrder(b));
  const large = kept.find((card) => card.display_size === "large") ?? null;
  return {
    large,
    small: kept.filter((card) => card !== large).slice(0, kSmallCardPlaces),
    quickLinks: (content?.quick_links ?? []).filter((link) => link.active !== false),
  };
}

export function hasHomeContent(cards: HomeCards): boolean {
  return cards.large !== null || cards.small.length > 0 || cards.quickLinks.length > 0;
}

export interface LibraryFigures {
  mods: string;
  games: string;
  gamesSuffix: string | null;
}

const kThousands = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

// The answer of the mod count summary is read defensively: a field that is not a number counts as missing.
export function libraryFigures(summary: unknown): LibraryFigures {
  const record = (summary && typeof summary === "object" ? summary : {}) as Record<string, unknown>;
  const number = (key: string) => (typeof record[key] === "number" && Number.isFinite(record[key]) ? (record[key] as number) : null);
  const mods = number("modsTotal");
  const withMods = number("gamesWithMods");
  const total = number("gamesTotal");
  return {
    mods: mods === null ? "—" : kThousands.format(mods),
    games: withMods === null ? "—" : String(withMods),
    gamesSuffix: withMods === null || total === null ? null : `/ ${total}`,
  };
}
