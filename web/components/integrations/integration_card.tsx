// The small card of one integration: picture, name and kind, a description,
// a status pill and the card's action buttons. The integrations list and the
// compact Linear card share it.

import type { ReactNode } from "react";
import { Plug } from "lucide-react";
import "@/components/integrations/integrations.css";

export interface IntegrationCardProps {
  name: string;
  image?: string | null;
  // Drawn instead of the generic icon when there is no picture.
  icon?: ReactNode;
  kind: string;
  status: string;
  connected: boolean;
  description: string;
  children?: ReactNode;
}

export function IntegrationCard({ name, image, icon, kind, status, connected, description, children }: IntegrationCardProps) {
  return (
    <article className="os-card os-integration-card" aria-label={`${name} integration`}>
      <div className="os-setting-row">
        {image ? (
          // eslint-disable-next-line @next/next/no-img-element
          <img className="os-integration-picture" src={image} alt="" width={44} height={44} />
        ) : (
          <span className="os-integration-picture os-integration-picture-none" aria-hidden>
            {icon ?? <Plug size={20} />}
          </span>
        )}
        <div className="os-grow">
          <p className="os-card-title">{name}</p>
          <p className="os-note">{kind}</p>
        </div>
      </div>
      <p className="os-muted">{description}</p>
      <span className={`os-integration-status${connected ? " os-integration-status-on" : ""}`} data-connected={connected}>
        <span className={`os-dot ${connected ? "os-dot-green" : "os-dot-grey"}`} aria-hidden />
        {status}
      </span>
      {children && <div className="os-button-row">{children}</div>}
    </article>
  );
}
