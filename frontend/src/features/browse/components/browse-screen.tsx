import { useState } from "react";
import { SectionFrame } from "../../../components/ui/section-frame";
import type { GameView } from "../../../client/types";
import type { BrowseRequest } from "../hooks/use-browse-request";
import { DownloadQueueButton, DownloadQueuePanel, useDownloadQueue } from "../queue";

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

export function BrowseScreen({ selectedGame }: BrowseScreenProps) {
  const queue = useDownloadQueue(selectedGame?.id ?? null);
  const [queueOpen, setQueueOpen] = useState(false);
  return (
    <SectionFrame section="browse-mods" title="更多mod">
      <DownloadQueueButton queue={queue} open={queueOpen} onToggle={() => setQueueOpen((open) => !open)} />
      <div style={{ position: "relative", minHeight: 480 }}>
        <DownloadQueuePanel queue={queue} open={queueOpen} onClose={() => setQueueOpen(false)} />
      </div>
    </SectionFrame>
  );
}
