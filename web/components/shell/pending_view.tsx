// Stands where a view of an area that this build does not carry yet belongs,
// so that the frame around it and the navigation keep working.

export function PendingView({ title }: { title: string }) {
  return (
    <section className="os-card os-pending-view" aria-label={title}>
      <h3 className="os-card-title">{title}</h3>
      <p className="os-muted">{title} is not available in this version of Ostrel yet.</p>
    </section>
  );
}
