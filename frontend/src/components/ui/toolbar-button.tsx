import type { ReactNode } from "react";

export type ConflictAlertLevel = "none" | "low" | "normal" | "high";

export interface ToolbarButtonProps {
  icon?: ReactNode;
  label: string;
  subtle?: boolean;
  disabled?: boolean;
  compact?: boolean;
  loading?: boolean;
  alertLevel?: ConflictAlertLevel;
  // Hover text; a conflict alert's own text takes its place.
  title?: string;
  onClick?: () => void;
}

export function ToolbarButton({
  icon,
  label,
  subtle = false,
  disabled = false,
  compact = false,
  loading = false,
  alertLevel = "none",
  title,
  onClick,
}: ToolbarButtonProps) {
  const alerting = alertLevel !== "none";
  const classes = [
    "toolbar-button",
    subtle ? "toolbar-button--subtle" : "",
    compact ? "toolbar-button--compact" : "",
    alerting ? `toolbar-button--alert toolbar-button--alert-${alertLevel}` : "",
  ].filter(Boolean);
  return (
    <button
      type="button"
      className={classes.join(" ")}
      disabled={disabled || loading}
      title={alerting ? "检测到 MOD 冲突，点击查看详情" : title}
      onClick={onClick}
    >
      {loading ? <span className="spinner-ring spinner-ring--small" aria-hidden="true" /> : icon}
      <span className="toolbar-button__label">{label}</span>
      {alerting && !loading ? <span className="toolbar-button__dot" aria-hidden="true" /> : null}
    </button>
  );
}

// The conflict-check button's level from the root's alert switch and the conflict count.
export function conflictAlertLevel(enabled: boolean, count: number): ConflictAlertLevel {
  if (!enabled || count <= 0) return "none";
  if (count === 1) return "low";
  if (count <= 4) return "normal";
  return "high";
}
