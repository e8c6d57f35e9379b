// One figure of a workspace page: a label, the value and a line below it.

export function Figure({ label, value, line }: { label: string; value: string | number; line: string }) {
  return (
    <div className="os-ws-figure">
      <div className="os-eyebrow">{label}</div>
      <div className="os-ws-figure-value">{value}</div>
      <div className="os-note">{line}</div>
    </div>
  );
}
