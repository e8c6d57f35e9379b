// A failure line of the Instagram views: nothing without a text.
export function AlertLine({ text }: { text: string | null }) {
  return text ? (
    <p role="alert" className="os-alert">
      {text}
    </p>
  ) : null;
}

// A notice line of the Instagram views, announced politely.
export function StatusLine({ text }: { text: string | null }) {
  return text ? (
    <p role="status" className="os-status-line">
      {text}
    </p>
  ) : null;
}
