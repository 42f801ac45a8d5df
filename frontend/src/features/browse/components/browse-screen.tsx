import { SectionFrame } from "../../../components/ui/section-frame";
import type { GameView } from "../../../client/types";
import type { BrowseRequest } from "../hooks/use-browse-request";

export interface BrowseScreenProps {
  active: boolean;
  selectedGame: GameView | null;
  onOpenExternal: (url: string) => void;
  // The AI panel's request to open an address; answered once per nonce with whether it opened.
  request: BrowseRequest | null;
  onRequestAnswered: (nonce: number, opened: boolean) => void;
  // Whether the native browsing view covers the page, so that the floating buttons can stand back.
  onWebViewVisibleChange: (visible: boolean) => void;
}

export function BrowseScreen(_props: BrowseScreenProps) {
  return <SectionFrame section="browse-mods" title="更多mod" />;
}
