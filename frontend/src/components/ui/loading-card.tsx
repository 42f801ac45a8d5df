export interface LoadingCardProps {
  title?: string;
  subtitle?: string;
  // A third line, such as how far a long load is.
  detail?: string;
  variant?: "card" | "inline";
}

export function LoadingCard({ title = "正在加载...", subtitle, detail, variant = "card" }: LoadingCardProps) {
  return (
    <div className={`loading-card loading-card--${variant}`} role="status">
      <span className="spinner-ring" aria-hidden="true" />
      <div className="loading-card__text">
        <div className="loading-card__title">{title}</div>
        {subtitle ? <div className="loading-card__subtitle">{subtitle}</div> : null}
        {detail ? <div className="loading-card__detail">{detail}</div> : null}
      </div>
    </div>
  );
}
