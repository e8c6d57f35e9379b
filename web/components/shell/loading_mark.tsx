// The one loading mark of the interface: the product logo over a pulsing glow,
// as a full-window screen, an inline compact mark, or a block in a view.

type LoadingForm = "screen" | "block" | "compact";

export function LoadingMark({ label = "Loading Ostrel", form = "block" }: { label?: string; form?: LoadingForm }) {
  const classes = ["ostrel-loading"];
  if (form === "screen") classes.push("ostrel-loading-screen");
  if (form === "compact") classes.push("ostrel-loading-compact");
  const side = form === "compact" ? 18 : 96;
  return (
    <div role="status" aria-label={label} className={classes.join(" ")}>
      <div className="ostrel-loading-mark">
        <div className="ostrel-loading-glow" />
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img src="/ostrel-logo.svg" alt="" width={side} height={side} draggable={false} />
      </div>
    </div>
  );
}

export function LoadingScreen() {
  return <LoadingMark form="screen" />;
}
