// The assistant on the page: the round button and the chat panel it opens. Mounted once by the page's root, so
// the conversation lives as long as the page; closing the panel only hides it.
import { useEffect, useRef, useState } from "react";
import { useRootActions } from "../../../lib/root-actions";
import { apiKeyPageAddress } from "../deepseek-platform";
import { useAiChat } from "../hooks/use-ai-chat";
import { AiOrb, useAiConfig } from "./ai-orb";
import { AiPanel } from "./ai-panel";

export interface AiAssistantProps {
  // The native browsing view shows: the panel closes.
  webViewVisible: boolean;
  // Whether the panel is open, for the browse screen, whose native view must not cover it.
  onOpenChange?: (open: boolean) => void;
  // How image files are read; tests read them without a FileReader.
  readImage?: (file: File) => Promise<string>;
}

export function AiAssistant({ webViewVisible, onOpenChange, readImage }: AiAssistantProps) {
  const { openInBrowsingView, openExternal } = useRootActions();
  const chat = useAiChat({ openInBrowsingView, readImage });
  const { config, reread } = useAiConfig();
  const [open, setOpen] = useState(false);
  const [settingsShown, setSettingsShown] = useState(false);

  useEffect(() => {
    if (webViewVisible) setOpen(false);
  }, [webViewVisible]);
  const reportOpen = useRef(onOpenChange);
  reportOpen.current = onOpenChange;
  useEffect(() => {
    reportOpen.current?.(open);
  }, [open]);

  const toggle = (usable: boolean) => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    if (!usable) setSettingsShown(true);
  };

  return (
    <>
      <AiOrb attention={chat.pendingConfirm !== null} onToggle={toggle} />
      {open ? (
        <AiPanel
          chat={chat}
          config={config}
          settingsShown={settingsShown}
          onToggleSettings={() => {
            setSettingsShown((shown) => !shown);
            reread();
          }}
          onCloseSettings={() => setSettingsShown(false)}
          onOpenKeyPage={() => void openExternal(apiKeyPageAddress())}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </>
  );
}
