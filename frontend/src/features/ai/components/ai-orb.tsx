// The round "AI" button that opens the assistant's panel. It reads the assistant's settings to say whether the
// assistant can be used. The browsing view leaves the floating buttons' places free, so it is usable on every
// screen.
import { isDesktopShell } from "../../../client/core";
import { FloatingOrb } from "../../../components/ui/floating-orb";
import type { AiConfigView } from "../../../generated/commands";
import { useAiConfigQuery } from "../api/ai-queries";

export function isAiUsable(config: AiConfigView | null | undefined): boolean {
  return Boolean(config?.enabled && config.hasApiKey);
}

export function aiOrbTitle(config: AiConfigView | null | undefined): string {
  if (!isAiUsable(config)) return "AI 助手：还没配置 —— 点开填一个 DeepSeek API Key 就能用";
  return "AI 助手：帮你找 mod、给链接";
}

// The assistant's settings as the back end last answered them; a failed read leaves none, and the assistant then
// counts as not enabled.
export function useAiConfig() {
  const query = useAiConfigQuery();
  const config: AiConfigView | null = query.isError ? null : (query.data ?? null);
  const reread = () => {
    if (isDesktopShell()) void query.refetch();
  };
  return { config, reread };
}

export interface AiOrbProps {
  // A confirmation waits for the user's answer: the button carries a dot.
  attention?: boolean;
  // Called with whether the assistant is usable by the settings known at the click.
  onToggle: (usable: boolean) => void;
}

export function AiOrb({ attention = false, onToggle }: AiOrbProps) {
  const { config: known, reread } = useAiConfig();
  const open = () => {
    reread();
    onToggle(isAiUsable(known));
  };
  return (
    <FloatingOrb
      storageKey="korvel.aiFloatingPosition.v1"
      title={aiOrbTitle(known)}
      ariaLabel="打开 AI 助手"
      right={178}
      bottom={58}
      dock={{ slot: 1, count: 3 }}
      onOpen={open}
    >
      AI
      {attention ? <span className="ai-orb__dot" data-testid="ai-orb-dot" aria-hidden="true" /> : null}
    </FloatingOrb>
  );
}
