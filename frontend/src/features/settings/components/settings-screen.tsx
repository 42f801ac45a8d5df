import { SectionFrame } from "../../../components/ui/section-frame";
import type { DesktopShellState } from "../../../client/types";

export function SettingsScreen({ shellState }: { shellState: DesktopShellState | undefined }) {
  return (
    <SectionFrame section="settings" title="设置">
      {shellState?.resolvedStorageRootDir ? (
        <p className="settings-storage-root">存储目录：{shellState.resolvedStorageRootDir}</p>
      ) : null}
    </SectionFrame>
  );
}
