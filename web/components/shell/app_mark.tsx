// The small mark of an app whose data Ostrel reads: the app's icon as the
// interface ships it (the local apps' icons, and Instagram's artwork).

export type AppMarkName = "messages" | "whatsapp" | "instagram" | "telegram" | "signal";

export function appMarkImage(app: AppMarkName): string {
  return app === "instagram" ? "/assets/integrations/instagram.png" : `/icons/apps/${app}.png`;
}

export function AppMark({ app, size }: { app: AppMarkName; size: number }) {
  return (
    <img
      className="os-app-mark"
      src={appMarkImage(app)}
      alt=""
      width={size}
      height={size}
      style={{ borderRadius: Math.round(size * 0.24) }}
      draggable={false}
      aria-hidden
      data-app={app}
    />
  );
}
