// Shown only when the client router itself cannot match a route; unknown
// addresses are otherwise served the home page.

export function NotFoundScreen() {
  return (
    <div className="os-not-found">
      <div className="os-not-found-row">
        <h1 className="os-not-found-code">404</h1>
        <h2 className="os-not-found-text">This page could not be found.</h2>
      </div>
    </div>
  );
}
