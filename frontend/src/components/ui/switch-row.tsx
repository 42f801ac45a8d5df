export interface SwitchRowProps {
  title: string;
  description?: string;
  checked: boolean;
  disabled?: boolean;
  onToggle: (next: boolean) => void;
}

export function SwitchRow({ title, description, checked, disabled = false, onToggle }: SwitchRowProps) {
  return (
    <div className="switch-row">
      <div className="switch-row__text">
        <div className="switch-row__title">{title}</div>
        {description ? <div className="switch-row__description">{description}</div> : null}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={title}
        className={`switch ${checked ? "switch--on" : ""}`}
        disabled={disabled}
        onClick={() => onToggle(!checked)}
      >
        <span className="switch__knob" />
      </button>
    </div>
  );
}
