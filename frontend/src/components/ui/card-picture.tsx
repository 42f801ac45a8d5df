// The picture of a catalogue card. Outside sites often refuse hot-linked pictures or have lost them, so a missing
// or broken picture shows the placeholder instead of the browser's broken-image sign.
import { useEffect, useState } from "react";

export interface CardPictureProps {
  src: string | null | undefined;
  alt?: string;
  className?: string;
}

export function CardPicture({ src, alt = "", className = "" }: CardPictureProps) {
  const [failed, setFailed] = useState(false);
  // A new address gets its own chance to load.
  useEffect(() => setFailed(false), [src]);
  if (!src || failed) {
    return (
      <div className={`card-picture card-picture--placeholder ${className}`} aria-hidden="true">
        🧩
      </div>
    );
  }
  return (
    <img
      className={`card-picture ${className}`}
      src={src}
      alt={alt}
      loading="lazy"
      referrerPolicy="no-referrer"
      onError={() => setFailed(true)}
    />
  );
}
