import type { ReactNode } from "react";

export interface SectionFrameProps {
  section: string;
  title: string;
  subtitle?: string;
  children?: ReactNode;
}

// The frame every screen draws itself in: its title line and its body.
export function SectionFrame({ section, title, subtitle, children }: SectionFrameProps) {
  return (
    <section className={`section-frame section-frame--${section}`} data-screen={section}>
      <header className="section-frame__header">
        <h1 className="section-frame__title">{title}</h1>
        {subtitle ? <p className="section-frame__subtitle">{subtitle}</p> : null}
      </header>
      <div className="section-frame__body">{children}</div>
    </section>
  );
}
