import type { DesktopUpdateState } from "../hooks/use-desktop-update";

function offered(state: DesktopUpdateState) {
  return state.status === "available" && state.update ? state.update : null;
}

// The sidebar's version entry: a highlighted button while a newer release is offered, else a quiet label.
export function VersionButton({ state, current, onOpen }: { state: DesktopUpdateState; current: string; onOpen: () => void }) {
  const update = offered(state);
  if (update) {
    return (
      <button type="button" className="version-button version-button--update" title={`发现新版本 V${update.version}`} onClick={onOpen}>
        <span>发现新版本</span>
        <span className="badge">V{update.version}</span>
      </button>
    );
  }
  return (
    <button type="button" className="version-button" title="当前桌面版本" disabled>
      V{current}
    </button>
  );
}

export function FooterVersion({ state, current }: { state: DesktopUpdateState; current: string }) {
  const update = offered(state);
  return <div className="app-footer__version">{update ? `V${current} · 可更新至 V${update.version}` : `V${current}`}</div>;
}
