import type { ReactNode } from "react";
import { Icon } from "./icons";

interface ButtonProps {
  label: ReactNode;
  disabled?: boolean;
  onClick?: () => void;
}

export function PrimaryButton({ label, disabled, onClick }: ButtonProps) {
  return (
    <button type="button" className="button button--primary" disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

export function SecondaryButton({ label, disabled, onClick }: ButtonProps) {
  return (
    <button type="button" className="button button--secondary" disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

export function TextField(props: { label: string; value: string; onChange: (value: string) => void; placeholder?: string }) {
  return (
    <label className="text-field">
      <span className="text-field__label">{props.label}</span>
      <input value={props.value} placeholder={props.placeholder} onChange={(event) => props.onChange(event.target.value)} />
    </label>
  );
}

export function SearchField(props: { value: string; onChange: (value: string) => void; placeholder?: string }) {
  return (
    <label className="search-field">
      <Icon name="search" size={16} />
      <input
        type="search"
        value={props.value}
        placeholder={props.placeholder}
        onChange={(event) => props.onChange(event.target.value)}
      />
    </label>
  );
}

export function PageTitle({ title, subtitle }: { title: string; subtitle?: string }) {
  return (
    <div className="page-title">
      <h1>{title}</h1>
      {subtitle ? <p>{subtitle}</p> : null}
    </div>
  );
}

export function BadgeTitle({ title, badge, status }: { title: string; badge?: string; status?: string }) {
  return (
    <div className="badge-title">
      <div className="badge-title__row">
        <span className="badge-title__title">{title}</span>
        {badge ? <span className="badge">{badge}</span> : null}
      </div>
      {status ? <div className="badge-title__status">{status}</div> : null}
    </div>
  );
}

export function Pill({ label, value }: { label: string; value: ReactNode }) {
  return (
    <span className="pill">
      <span className="pill__label">{label}</span>
      <span className="pill__value">{value}</span>
    </span>
  );
}
